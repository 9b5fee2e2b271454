// A folder on a volume that compares names without case, made for a test: first a FAT image
// through the FUSE driver fusefat (no loop device; like exFAT through its FUSE driver, it gives
// each spelling of a name an inode number of its own), else, as root, a FAT image through a
// loop device, a tmpfs mounted with casefold, or an ext4 image made with the casefold feature
// and a folder with the casefold attribute. Where none can be made, ok() is false and why()
// says what was tried, for the test's skip message. fuse() tells the FUSE volume.
// Declare it after the temporary folder it lives in: it unmounts before that is removed.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/MediaTestFiles.h"
#include "common/TestFiles.h"
#include "common/ToolRun.h"

class CaseFoldVolume {
public:
    explicit CaseFoldVolume(const std::string& base)
        : m_mount(base + "/casefold-mount"), m_image(base + "/casefold.img")
    {
        if (mkdir(m_mount.c_str(), 0700) != 0) {
            m_why = "no mount folder";
            return;
        }
        if (!ProgramOnPath("fusefat").empty() && access("/dev/fuse", R_OK | W_OK) == 0 && makeFatImage() &&
            mountAndCheck({"fusefat", "-o", "rw+", m_image, m_mount}, m_mount)) {
            m_fuse = true;
            return;
        }
        if (geteuid() != 0) {
            m_why = "no FUSE here (fusefat from scripts/setup.sh and a usable /dev/fuse), and other volumes need root";
            return;
        }
        for (const char* mkfs : {"mkfs.vfat", "mkfs.fat"})
            if (!ProgramOnPath(mkfs).empty() && makeImage() && RunProgramQuietly({mkfs, m_image}) &&
                mountAndCheck({"mount", "-o", "loop", m_image, m_mount}, m_mount))
                return;
        if (mountAndCheck({"mount", "-t", "tmpfs", "-o", "casefold,size=8m", "tmpfs", m_mount}, m_mount + "/f"))
            return;
        if (makeImage() && RunProgramQuietly({"mkfs.ext4", "-q", "-F", "-O", "casefold", m_image}) &&
            mountAndCheck({"mount", "-o", "loop", m_image, m_mount}, m_mount + "/f"))
            return;
        m_why = "this machine makes no volume that folds case: no FUSE (fusefat, /dev/fuse), no FAT support "
                "(mkfs.vfat and the vfat module), and ext4 and tmpfs casefold need a kernel built with "
                "CONFIG_UNICODE";
    }
    ~CaseFoldVolume()
    {
        if (m_mounted)
            unmount();
    }
    CaseFoldVolume(const CaseFoldVolume&) = delete;
    CaseFoldVolume& operator=(const CaseFoldVolume&) = delete;

    bool ok() const { return !m_folder.empty(); }
    // A folder whose names fold case.
    const std::string& folder() const { return m_folder; }
    const std::string& why() const { return m_why; }
    bool fuse() const { return m_fuse; }

private:
    bool makeImage()
    {
        WriteTextFile(m_image, "");
        return truncate(m_image.c_str(), 32 << 20) == 0;
    }
    // An empty 16 MiB FAT16 volume: boot sector, two tables, a root folder of 512 entries.
    bool makeFatImage()
    {
        constexpr uint32_t kSectors = 32768, kPerCluster = 4, kTableSectors = 32;
        std::string image(size_t(kSectors) * 512, '\0');
        const auto put16 = [&](size_t at, uint32_t v) {
            image[at] = static_cast<char>(v & 0xFF);
            image[at + 1] = static_cast<char>(v >> 8);
        };
        image.replace(0, 11, "\xEB\x3C\x90MARVONI ");
        put16(11, 512);
        image[13] = kPerCluster;
        put16(14, 1); // reserved sectors: the boot sector
        image[16] = 2;
        put16(17, 512);
        put16(19, kSectors);
        image[21] = static_cast<char>(0xF8);
        put16(22, kTableSectors);
        put16(24, 32);
        put16(26, 64);
        image[38] = 0x29;
        image.replace(43, 19, "NO NAME    FAT16   ");
        put16(510, 0xAA55);
        for (uint32_t table = 0; table < 2; ++table)
            image.replace((1 + table * kTableSectors) * 512, 4, "\xF8\xFF\xFF\xFF");
        WriteTextFile(m_image, image);
        return ReadTestFile(m_image).size() == image.size();
    }
    // Mounts, makes the folder (with the casefold attribute where it is not the top), and
    // checks that a name is found under the other case.
    bool mountAndCheck(const std::vector<std::string>& mount, const std::string& folder)
    {
        if (!RunProgramQuietly(mount))
            return false;
        m_mounted = true;
        if (folder != m_mount && (mkdir(folder.c_str(), 0700) != 0 || !RunProgramQuietly({"chattr", "+F", folder}))) {
            unmount();
            return false;
        }
        WriteTextFile(folder + "/Probe.txt", "x");
        struct stat st;
        const bool folds = stat((folder + "/pROBE.TXT").c_str(), &st) == 0;
        unlink((folder + "/Probe.txt").c_str());
        if (!folds) {
            unmount();
            return false;
        }
        m_folder = folder;
        return true;
    }
    void unmount()
    {
        if (!m_fuse || !RunProgramQuietly({"fusermount", "-u", m_mount}))
            RunProgramQuietly({"umount", m_mount});
        m_mounted = false;
    }

    std::string m_mount, m_image, m_folder, m_why;
    bool m_mounted = false;
    bool m_fuse = false;
};
