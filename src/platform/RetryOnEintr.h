#pragma once
// A system call interrupted by a signal before it did anything fails with EINTR; it is then
// simply made again. One helper for it, so that no call site forgets the errno check or
// tests the wrong result.

#include <cerrno>

// Calls `call` (a system call wrapped in a lambda) again for as long as it returns -1 with
// errno EINTR; returns its last result, with errno as that call left it.
template <class Call>
auto RetryOnEintr(Call&& call) -> decltype(call())
{
    for (;;) {
        const auto result = call();
        if (result != -1 || errno != EINTR)
            return result;
    }
}
