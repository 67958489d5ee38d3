// Grid storage. One template serves every element type; the named functions are the module's
// interface. Blocks come from calloc, so every element starts at zero.
#include "NRUTIL.h"

#include "platform/key_wait.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define NRUTIL_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define NRUTIL_SANITIZED 1
#endif

// Under a sanitizer the allocator is the sanitizer's own, and the heap is not glibc's.
#if defined(__linux__) && defined(__GLIBC__) && !defined(NRUTIL_SANITIZED)
#include <malloc.h>
#include <sys/mman.h>
#define NRUTIL_HUGE_PAGES 1
#endif

namespace {

template <typename T> T* new_vector(int NbCol)
{
    if (NbCol < 1) {
        return nullptr;
    }
    return static_cast<T*>(std::calloc(static_cast<std::size_t>(NbCol), sizeof(T)));
}

template <typename T> void release_matrix(T** Mat, int NbLig)
{
    for (int i = 0; i < NbLig; ++i) {
        std::free(Mat[i]);
    }
    std::free(static_cast<void*>(Mat));
}

#if defined(NRUTIL_HUGE_PAGES)
// A big matrix spends most of its allocation time in the kernel's page faults as its rows are
// first touched, one fault per 4 KiB page. While it is made, the heap grows by the whole
// matrix at once, in a region advised for transparent huge pages: its rows are still separate
// zero-filled blocks, released one by one, but they fault in 2 MiB at a time.
class HugePageHeap {
public:
    explicit HugePageHeap(std::size_t bytes)
    {
        constexpr std::size_t huge = std::size_t{2} << 20;
        if (bytes < (std::size_t{64} << 20)) {
            return;
        }
        active_ = true;
        mallopt(M_MMAP_MAX, 0);        // every block from the heap, none mapped on its own
        mallopt(M_TRIM_THRESHOLD, -1); // and the heap kept when the probe below is freed
        const std::size_t span = bytes + 2 * huge;
        void* probe = std::malloc(span);
        if (probe == nullptr) {
            return;
        }
        const auto start = reinterpret_cast<std::uintptr_t>(probe);
        const std::uintptr_t first = (start + huge - 1) & ~(huge - 1);
        const std::uintptr_t last = (start + span) & ~(huge - 1);
        if (last > first) {
            madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
        }
        std::free(probe);
    }
    ~HugePageHeap()
    {
        if (active_) {
            mallopt(M_MMAP_MAX, 65536);
            mallopt(M_TRIM_THRESHOLD, 128 * 1024);
        }
    }
    HugePageHeap(const HugePageHeap&) = delete;
    HugePageHeap& operator=(const HugePageHeap&) = delete;

private:
    bool active_ = false;
};
#else
struct HugePageHeap {
    explicit HugePageHeap(std::size_t) {}
};
#endif

template <typename T> T** new_matrix(int NbCol, int NbLig)
{
    if (NbCol < 1 || NbLig < 1) {
        return nullptr;
    }
    // Each row has a small header of the allocator's beside it.
    const HugePageHeap heap(static_cast<std::size_t>(NbLig) *
                            (static_cast<std::size_t>(NbCol) * sizeof(T) + 32));
    T** Mat = static_cast<T**>(std::calloc(static_cast<std::size_t>(NbLig), sizeof(T*)));
    if (Mat == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < NbLig; ++i) {
        Mat[i] = new_vector<T>(NbCol);
        if (Mat[i] == nullptr) {
            release_matrix(Mat, i); // the rows obtained so far, then the row table
            return nullptr;
        }
    }
    return Mat;
}

} // namespace

float** fmatrice(int NbCol, int NbLig) { return new_matrix<float>(NbCol, NbLig); }
unsigned char** ucmatrice(int NbCol, int NbLig) { return new_matrix<unsigned char>(NbCol, NbLig); }
unsigned short** usmatrice(int NbCol, int NbLig)
{
    return new_matrix<unsigned short>(NbCol, NbLig);
}
short** smatrice(int NbCol, int NbLig) { return new_matrix<short>(NbCol, NbLig); }
int** imatrice(int NbCol, int NbLig) { return new_matrix<int>(NbCol, NbLig); }
double** dmatrice(int NbCol, int NbLig) { return new_matrix<double>(NbCol, NbLig); }
long double** ldmatrice(int NbCol, int NbLig) { return new_matrix<long double>(NbCol, NbLig); }

void frfmatrice(float** Mat, int NbLig) { release_matrix(Mat, NbLig); }
void frucmatrice(unsigned char** Mat, int NbLig) { release_matrix(Mat, NbLig); }
void frsmatrice(short** Mat, int NbLig) { release_matrix(Mat, NbLig); }
void frimatrice(int** Mat, int NbLig) { release_matrix(Mat, NbLig); }
void frdmatrice(double** Mat, int NbLig) { release_matrix(Mat, NbLig); }
void frldmatrice(long double** Mat, int NbLig) { release_matrix(Mat, NbLig); }

void frusmatrice(unsigned short** Mat, int NbLig)
{
    // Console text: the line feed goes out as CR LF, and the line is shown before the wait.
    std::printf("\r\n NbLig en frusmatrice %d ", NbLig);
    std::fflush(stdout);
    isoline::key_wait();
    release_matrix(Mat, NbLig);
}

float* fvecteur(int NbCol) { return new_vector<float>(NbCol); }
unsigned char* ucvecteur(int NbCol) { return new_vector<unsigned char>(NbCol); }
unsigned short* usvecteur(int NbCol) { return new_vector<unsigned short>(NbCol); }
short* svecteur(int NbCol) { return new_vector<short>(NbCol); }
int* ivecteur(int NbCol) { return new_vector<int>(NbCol); }
double* dvecteur(int NbCol) { return new_vector<double>(NbCol); }

void frfvecteur(float* Mat) { std::free(Mat); }
void frucvecteur(unsigned char* Mat) { std::free(Mat); }
void frusvecteur(unsigned short* Mat) { std::free(Mat); }
void frsvecteur(short* Mat) { std::free(Mat); }
void frivecteur(int* Mat) { std::free(Mat); }
void frdvecteur(double* Mat) { std::free(Mat); }
