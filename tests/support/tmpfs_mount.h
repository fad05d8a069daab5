#pragma once
// A tmpfs mounted for one test, where the process may mount (root in CI): a small disk
// that fills, or one remounted read-only.
#include <QDir>
#include <QFile>
#include <QString>

#include <sys/mount.h>

// A tmpfs of `options` mounted on `folder` until this is destroyed.
class TmpfsMount
{
public:
    TmpfsMount(const QString& folder, const char* options) : m_folder(QFile::encodeName(folder))
    {
        QDir().mkpath(folder);
        m_mounted = ::mount("tmpfs", m_folder.constData(), "tmpfs", 0, options) == 0;
    }
    ~TmpfsMount()
    {
        if (m_mounted) {
            ::umount2(m_folder.constData(), MNT_DETACH);
        }
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool remountReadOnly()
    {
        return ::mount("tmpfs", m_folder.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) ==
               0;
    }
    bool mounted() const { return m_mounted; }

private:
    QByteArray m_folder;
    bool m_mounted = false;
};
