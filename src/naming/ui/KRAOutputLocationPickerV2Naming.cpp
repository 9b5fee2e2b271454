/*
 * Opens the dynamic-naming dialog as a sheet over the picker, seeded with the current naming's
 * pattern and its resolved destination, and applies the result when the sheet ends.
 * editDynamicNaming records the open dialog in m_namingDialog. The sheet's completion clears that
 * field and hands the dialog and its code to namingDialogEnded, which writes back only on code 1.
 */
#include "naming/ui/KRAOutputLocationPickerV2.h"

#include "kit/SheetFallback.h"
#include "naming/KRAFileNaming.h"
#include "naming/ui/KRADynamicNamingDialogV2.h"
#include "platform/XStrQString.h"
#include "platform/XWorkspace.h"

// The "Edit Dynamic Naming" command: the naming dialog, on the template and base folder
// being edited.

void KRAOutputLocationPickerV2::editDynamicNaming()
{
    // Only one naming dialog at a time, and without a file naming there is nothing to edit.
    if (m_namingDialog || !m_fileNaming)
        return;
    auto* dialog = new KRADynamicNamingDialogV2(m_context, true, sheetParent());
    dialog->setCurPattern(m_fileNaming->dynamicFormat());
    if (const KRALocationDescriptorRef destination = m_fileNaming->destination()) {
        destination->resolve();
        dialog->setBaseLocationURL(destination->url());
        dialog->setBaseLocation(XStrToQString(XPathFromFileURL(destination->url())));
    }
    m_namingDialog = dialog;
    // The completion can run after the picker or the dialog is destroyed; these QPointers then
    // read null, and each step below checks them.
    QPointer<KRAOutputLocationPickerV2> self(this);
    QPointer<KRADynamicNamingDialogV2> guard(dialog);
    const bool shown = SheetFallback::beginSheet(dialog, sheetParent(), [self, guard](int64_t code) {
        if (self)
            self->m_namingDialog = nullptr;
        if (self && guard)
            self->namingDialogEnded(guard, code);
        if (guard)
            guard->deleteLater();
    });
    // If no sheet was begun, the dialog is deleted at once and the picker's selection is restored.
    if (!shown) {
        delete dialog;
        reselectCurrent();
    }
}

void KRAOutputLocationPickerV2::namingDialogEnded(KRADynamicNamingDialogV2* dialog, int64_t code)
{
    // A destroyed dialog, any code other than 1, or a missing naming leaves the naming unchanged
    // and restores the selection.
    if (!dialog || code != 1 || !m_fileNaming) {
        reselectCurrent();
        return;
    }
    m_fileNaming->setFileNamingType(FileNamingDynamic);
    m_fileNaming->setDynamicFormat(dialog->curPattern());
    // Called before baseLocationURL is read, so the new destination is built from whatever URL it
    // leaves.
    dialog->fixBaseLocationURL();
    m_fileNaming->setDestination(KRALocationDescriptor::withURL(dialog->baseLocationURL()));
    onChanged();
    updateCombo();
}

KRADynamicNamingDialogV2* KRAOutputLocationPickerV2::namingDialog() const
{
    return m_namingDialog;
}
