// DOS error numbers from errno, and DOS paths in native form.
#include "platform/files.h"

#include <cctype>
#include <cerrno>

namespace quor {

int DosError(int err, bool writing) {
  switch (err) {
    case 0: return kDosOk;
    case ENOENT: return kDosFileNotFound;
    case ENOTDIR: return kDosPathNotFound;
    case ENAMETOOLONG: return kDosPathNotFound;
    case EMFILE: case ENFILE: return kDosTooManyOpenFiles;
    case EACCES: case EPERM: case EISDIR: return kDosAccessDenied;
    case EBADF: return kDosInvalidHandle;
    case ENOMEM: return kDosNotEnoughMemory;
    case EROFS: return kDosWriteProtected;
    case ENOSPC: case EDQUOT: return writing ? kDosDiskWriteError : kDosGeneralFailure;
    case ENXIO: case ENODEV: case ENOMEDIUM: return kDosDriveNotReady;
    case EIO: return kDosGeneralFailure;
    default: return writing ? kDosDiskWriteError : kDosDiskReadError;
  }
}

std::string DosPathToNative(std::string_view dosPath) {
  std::string path(dosPath);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
    std::string rest = path.substr(2);
    if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
    path = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])))) + "/" + rest;
  }
  return path;
}

}  // namespace quor
