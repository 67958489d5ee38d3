// A seam for the tests: while a RefusedThreads lives, the system refuses every new thread (its
// stack would be larger than any address space), as it does when a process is out of threads.
#pragma once

#if defined(__linux__)
#include <pthread.h>

#include <cstddef>

namespace isoline::testing_support {

class RefusedThreads {
public:
    RefusedThreads()
    {
        pthread_getattr_default_np(&saved_);
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        pthread_attr_setstacksize(&huge, std::size_t{1} << 50);
        pthread_setattr_default_np(&huge);
        pthread_attr_destroy(&huge);
    }
    ~RefusedThreads()
    {
        pthread_setattr_default_np(&saved_);
        pthread_attr_destroy(&saved_);
    }
    RefusedThreads(const RefusedThreads&) = delete;
    RefusedThreads& operator=(const RefusedThreads&) = delete;

private:
    pthread_attr_t saved_{};
};

} // namespace isoline::testing_support

#define ISOLINE_HAVE_REFUSED_THREADS 1
#endif
