// The pages of the picture effects: size and shape (Scale Absolute, Scale Maximum, Crop,
// Canvas Size, Scale Percentage, Flip, Rotate, Aspect Ratio, Frame Rate, Pixel Format), and
// the filters (Deinterlace, Watermark, the three denoisers, Sharpen & Blur, Brightness &
// Contrast, Hue & Saturation). Each writes ffmpeg options that the runner passes on; its
// video filters are joined into one filter chain there.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QString>

#include <utility>
#include <vector>

#include "setup/KRADSPPage.h"
#include "setup/KRADSPTable.h"

// The width and height of a "scale=W:H" text; none unless exactly two parts follow "scale=".
std::optional<std::pair<int, int>> dspScaleSize(const QString& text);

class KREDSPPageScale : public KRADSPPage {
    Q_OBJECT
public:
    explicit KREDSPPageScale(QObject* parent = nullptr);
    QString dspArgs() const override;
    const KRADSPChoices& choices() const { return m_choices; }
    int index() const { return m_index; }
    bool isCustom() const { return m_custom; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    // Selects a data entry, copying its size into the custom fields.
    void selectIndex(int index);
    void setCustomSize(int width, int height);

protected:
    void readArgs(const QString& args) override;
    void buildForm(QFormLayout* form) override;

private:
    KRADSPChoices m_choices;
    int m_index = 0;
    bool m_custom = false;
    int m_width = 1920;
    int m_height = 1080;
};

class KREDSPPageScaleMax : public KRADSPPage {
    Q_OBJECT
public:
    explicit KREDSPPageScaleMax(QObject* parent = nullptr);
    QString dspArgs() const override;
    int index() const { return m_index; }
    bool isCustom() const { return m_custom; }
    bool preserveAspect() const { return m_preserve; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    void selectIndex(int index);
    void setCustomSize(int width, int height);
    void setPreserveAspect(bool preserve);

protected:
    void readArgs(const QString& args) override;
    void buildForm(QFormLayout* form) override;

private:
    QStringList m_labels;
    std::vector<std::pair<int, int>> m_sizes;
    int m_index = 0;
    bool m_custom = false;
    bool m_preserve = false;
    int m_width = 1920;
    int m_height = 1080;
};

class KREDSPPageCrop : public KRADSPTablePage {
    Q_OBJECT
public:
    explicit KREDSPPageCrop(QObject* parent = nullptr);
    int width() const { return wholeValue(0); }
    int height() const { return wholeValue(1); }
    int x() const { return wholeValue(2); }
    int y() const { return wholeValue(3); }
    void setCrop(int width, int height, int x, int y)
    {
        setValues(
            {static_cast<double>(width), static_cast<double>(height), static_cast<double>(x), static_cast<double>(y)});
    }
    QSpinBox* widthBox() const { return qobject_cast<QSpinBox*>(control(0)); }
};

class KREDSPPageCanvasSize : public KRADSPPage {
    Q_OBJECT
public:
    explicit KREDSPPageCanvasSize(QObject* parent = nullptr);
    QString dspArgs() const override;
    int width() const { return m_width; }
    int height() const { return m_height; }
    int position() const { return m_position; }
    void setCanvas(int width, int height, int position);

protected:
    void readArgs(const QString& args) override;
    void buildForm(QFormLayout* form) override;

private:
    int m_width = 1920;
    int m_height = 1080;
    int m_position;
};

class KREDSPPageFlip : public KRADSPTablePage {
    Q_OBJECT
public:
    explicit KREDSPPageFlip(QObject* parent = nullptr);
    bool horizontal() const { return wholeValue(0) == 1; }
    void setHorizontal(bool horizontal) { setValues({horizontal ? 1.0 : 0.0}); }
};

class KREDSPPageRotate : public KRADSPTablePage {
    Q_OBJECT
public:
    explicit KREDSPPageRotate(QObject* parent = nullptr);
    int angle() const { return wholeValue(0); }
    void setAngle(int degrees) { setValues({static_cast<double>(degrees)}); }
};

class KREDSPPageAR : public KREDSPPageDataChoice {
    Q_OBJECT
public:
    explicit KREDSPPageAR(QObject* parent = nullptr);
};

class KREDSPPageFrameRate : public KREDSPPageDataChoice {
    Q_OBJECT
public:
    explicit KREDSPPageFrameRate(QObject* parent = nullptr);
};

class KREDSPPagePixelFormat : public KRADSPPage {
    Q_OBJECT
public:
    explicit KREDSPPagePixelFormat(QObject* parent = nullptr);
    QString dspArgs() const override;
    QString pixelFormat() const { return m_format; }
    const QStringList& formats() const { return m_formats; }
    void setPixelFormat(const QString& format);

protected:
    void readArgs(const QString& args) override;
    void buildForm(QFormLayout* form) override;

private:
    QStringList m_formats;
    QString m_format = QStringLiteral("yuv420p");
};

class KREDSPPageDeinterlace : public KRADSPTablePage {
    Q_OBJECT
public:
    explicit KREDSPPageDeinterlace(QObject* parent = nullptr);
    int mode() const { return wholeValue(0); }
    int parityIndex() const { return wholeValue(1); } // 2, automatic, is written as -1
    int deint() const { return wholeValue(2); }
    void setChoices(int mode, int parityIndex, int deint)
    {
        setValues({static_cast<double>(mode), static_cast<double>(parityIndex), static_cast<double>(deint)});
    }
};

class KREDSPPageWatermark : public KRADSPPage {
    Q_OBJECT
public:
    explicit KREDSPPageWatermark(QObject* parent = nullptr);
    QString dspArgs() const override;
    // A watermark needs its picture, a file that is there: else the dialog stays open.
    bool dspValidate() override;
    QString dspProblem() const override;
    QString imagePath() const { return m_path; }
    int position() const { return m_position; }
    void setWatermark(const QString& path, int position);
    // Opens the file dialog for the picture; returns it for tests.
    QWidget* browse();
    QLineEdit* pathField() const { return m_pathField; }

protected:
    void readArgs(const QString& args) override;
    void buildForm(QFormLayout* form) override;

private:
    QString m_path;
    int m_position;
    QPointer<QLineEdit> m_pathField;
};

class KREDSPPageDenoiserSpatial : public KRADSPTablePage {
    Q_OBJECT
public:
    explicit KREDSPPageDenoiserSpatial(QObject* parent = nullptr);
    static const QStringList& presets();
    int preset() const { return wholeValue(0); }
    void setPreset(int preset) { setValues({static_cast<double>(preset)}); }
};

class KREDSPPageHQDN3D : public KRADSPTablePage {
    Q_OBJECT
public:
    explicit KREDSPPageHQDN3D(QObject* parent = nullptr);
    static const std::vector<double>& strengths();
    // The first index within 0.1 of the value, else the first not below it; beyond the table
    // its strongest, else 0.
    static int indexOfStrength(double value);
    // Whole strengths as integers, the others with one decimal.
    static QString strengthText(int index);
    int lumaSpatial() const { return wholeValue(0); }
    int chromaSpatial() const { return wholeValue(1); }
    int lumaTemporal() const { return wholeValue(2); }
    void setIndexes(int lumaSpatial, int chromaSpatial, int lumaTemporal)
    {
        setValues(
            {static_cast<double>(lumaSpatial), static_cast<double>(chromaSpatial), static_cast<double>(lumaTemporal)});
    }
};

class KREDSPPageDenoiserWavelet : public KRADSPTablePage {
    Q_OBJECT
public:
    explicit KREDSPPageDenoiserWavelet(QObject* parent = nullptr);
    static const QStringList& methods();
    double threshold() const { return value(0); }
    QString method() const { return methods().value(wholeValue(1)); }
    int steps() const { return wholeValue(2); }
    int planes() const { return wholeValue(3); }
    int percent() const { return wholeValue(4); }
};

class KREDSPPageSharpenBlur : public KRADSPTablePage {
    Q_OBJECT
public:
    explicit KREDSPPageSharpenBlur(QObject* parent = nullptr);
    double amount() const { return value(0); }
    void setAmount(double amount) { setValues({amount}); }
    QString amountLabel() const;
};

class KREDSPPageBrightnessContrast : public KRADSPTablePage {
    Q_OBJECT
public:
    explicit KREDSPPageBrightnessContrast(QObject* parent = nullptr);
    double brightness() const { return value(0); }
    double contrast() const { return value(1); }
    void setValues(double brightness, double contrast) { KRADSPTablePage::setValues({brightness, contrast}); }
};

// Saturation 1 keeps the colours as they are (0 would take them all away).
class KREDSPPageHSB : public KRADSPTablePage {
    Q_OBJECT
public:
    explicit KREDSPPageHSB(QObject* parent = nullptr);
    int hue() const { return wholeValue(0); }
    double saturation() const { return value(1); }
    void setValues(int hue, double saturation) { KRADSPTablePage::setValues({static_cast<double>(hue), saturation}); }
};

class KREDSPPageScalePercentage : public KRADSPTablePage {
    Q_OBJECT
public:
    explicit KREDSPPageScalePercentage(QObject* parent = nullptr);
    // Factors (0.5 is half the size); the page shows and the text holds them in percent.
    double horizontal() const { return value(0) / 100.0; }
    double vertical() const { return value(1) / 100.0; }
    void setFactors(double horizontal, double vertical) { setValues({horizontal * 100.0, vertical * 100.0}); }
};
