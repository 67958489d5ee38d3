// Grid storage. One template serves every element type; the named functions are the module's
// interface. Blocks come from calloc, so every element starts at zero, but for the one-block
// matrix, which its owner fills.
#include "NRUTIL.h"

#include "platform/huge_pages.h"
#include "platform/key_wait.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// From this size on, a one-block matrix asks for huge pages (a few of them at least).
constexpr std::size_t huge_block_bytes = std::size_t{8} << 20;

// Builds two storage layouts that must not be mixed at release. The row layout is a table of
// pointers to separately allocated rows, and since the table does not record its length, the
// caller hands the row count back to release it. The block layout points its table into a single
// allocation, so row 0 is enough to release it. The typed functions choose the element type and
// forward to the templates or to free.
template <typename T> T* new_vector(int NbCol)
{
    // Tested before the cast, because a negative count would turn into a huge size_t.
    if (NbCol < 1) {
        return nullptr;
    }
    return static_cast<T*>(std::calloc(static_cast<std::size_t>(NbCol), sizeof(T)));
}

// Mat must be a real table whenever NbLig is above 0, as its entries are read. The rows go first
// because the table holds the pointers to them. A count smaller than the allocated one leaks the
// remaining rows.
template <typename T> void release_matrix(T** Mat, int NbLig)
{
    for (int i = 0; i < NbLig; ++i) {
        std::free(Mat[i]);
    }
    std::free(static_cast<void*>(Mat));
}

template <typename T> T** new_matrix(int NbCol, int NbLig)
{
    if (NbCol < 1 || NbLig < 1) {
        return nullptr;
    }
    T** Mat = static_cast<T**>(std::calloc(static_cast<std::size_t>(NbLig), sizeof(T*)));
    if (Mat == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < NbLig; ++i) {
        Mat[i] = new_vector<T>(NbCol);
        if (Mat[i] == nullptr) {
            // If row 3 fails, i is 3, so rows 0 to 2 are freed and the failed entry is left alone.
            release_matrix(Mat, i); // the rows obtained so far, then the row table
            return nullptr;
        }
    }
    return Mat;
}

} // namespace

unsigned char** ucmatrice_bloc(int NbCol, int NbLig)
{
    if (NbCol < 1 || NbLig < 1) {
        return nullptr;
    }
    const auto width = static_cast<std::size_t>(NbCol);
    const auto rows = static_cast<std::size_t>(NbLig);
    if (width > SIZE_MAX / rows) {
        return nullptr;
    }
    auto** Mat = static_cast<unsigned char**>(std::malloc(rows * sizeof(unsigned char*)));
    if (Mat == nullptr) {
        return nullptr;
    }
    auto* block = static_cast<unsigned char*>(std::malloc(width * rows));
    if (block == nullptr) {
        std::free(static_cast<void*>(Mat));
        return nullptr;
    }
    // A grid's block is touched first by its owner's fill: on huge pages where the system gives
    // them, fewer faults then and fewer pages to unmap when it is freed.
    if (width * rows >= huge_block_bytes) {
        isoline::advise_huge_pages(block, width * rows);
    }
    for (std::size_t i = 0; i < rows; ++i) {
        Mat[i] = block + i * width;
    }
    return Mat;
}

void frucmatrice_bloc(unsigned char** Mat)
{
    if (Mat != nullptr) {
        // Mat[0] must still hold the block's start, so an owner must not reorder the row pointers.
        // It is read before the table is freed.
        std::free(Mat[0]);
        std::free(static_cast<void*>(Mat));
    }
}

// Elements are reached as Mat[row][column]: 1000 columns and 10 rows give 10 rows of 1000
// elements.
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
