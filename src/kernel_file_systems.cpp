// Which file systems hold the kernel's settings, controls or objects rather
// than stored data.

#include "kernel_file_systems.hpp"

#include <sys/vfs.h>

#include <algorithm>
#include <array>

namespace {

// Spelled out, since the kernel's <linux/magic.h> is not among the headers
// every C library's toolchain carries. Those it does not name are defined
// where the kernel's sources say.
constexpr std::array<std::uint32_t, 29> kernel_file_systems{
    proc_file_system,  // proc
    0x62656572,        // sysfs
    0x27e0eb,          // cgroup
    0x63677270,        // cgroup2
    0x64626720,        // debugfs
    0x74726163,        // tracefs
    0x73636673,        // securityfs
    0x62656570,        // configfs: CONFIGFS_MAGIC, fs/configfs/mount.c
    0xde5e81e4,        // efivarfs
    0xcafe4a11,        // bpf
    0x6165676c,        // pstore
    0x42494e4d,        // binfmt_misc
    0xf97cff8c,        // selinuxfs
    0x43415d53,        // smackfs
    0x5a3c69f0,        // apparmorfs
    0x6e667364,        // nfsd: nfsd_fill_super, fs/nfsd/nfsctl.c
    0x67596969,        // rpc_pipefs: RPCAUTH_GSSMAGIC, net/sunrpc/rpc_pipe.c
    0x65735543,        // fusectl: FUSE_CTL_SUPER_MAGIC, fs/fuse/control.c
    0x19800202,        // mqueue: MQUEUE_MAGIC, ipc/mqueue.c
    0x6e736673,        // nsfs
    0x7655821,         // resctrl
    0xabba1974,        // xenfs
    0x9fa1,            // openpromfs
    0x9fa2,            // usbdevfs
    0x1cd1,            // devpts
    0x6c6f6f70,        // binderfs
    0xaee71ee7,        // gadgetfs: GADGETFS_MAGIC, drivers/usb/gadget/legacy/inode.c
    0xa647361,         // functionfs: FUNCTIONFS_MAGIC, drivers/usb/gadget/function/f_fs.c
    0x76a9f425,        // dlmfs: DLMFS_MAGIC, fs/ocfs2/dlmfs/dlmfs.c
};

}  // namespace

bool is_kernel_file_system(std::uint32_t type)
{
    return std::find(kernel_file_systems.begin(), kernel_file_systems.end(), type) != kernel_file_systems.end();
}

bool is_kernel_interface(int fd)
{
    struct statfs fs = {};
    return ::fstatfs(fd, &fs) != 0 || is_kernel_file_system(static_cast<std::uint32_t>(fs.f_type));
}
