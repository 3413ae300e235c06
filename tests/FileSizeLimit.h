#pragma once
// Lowers this process's file-size limit for one scope, the way a full quota cuts a write short:
// with SIGXFSZ ignored, a write past the limit writes what fits and then fails with EFBIG.
// The limit and the signal's handling are restored when the scope ends, so keep the scope
// around the write under test alone.

#include <csignal>

#include <sys/resource.h>

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit lowered = old_;
        lowered.rlim_cur = bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool ok() const { return ok_; }

private:
    rlimit old_ {};
    void (*oldHandler_)(int) = nullptr;
    bool ok_ = false;
};
