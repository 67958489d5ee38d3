// The storage module: every matrix kind and every vector kind, their shapes, zero fill, refusal
// of empty dimensions and release; and the one release that shows a line and waits for a key.
#include "NRUTIL.h"

#include "platform/key_wait.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ISOLINE_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ISOLINE_TEST_ASAN 1
#endif
#if defined(ISOLINE_TEST_ASAN)
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif
#endif

#if defined(__GLIBC__) && !defined(ISOLINE_TEST_ASAN) && !defined(__SANITIZE_THREAD__)
#include <malloc.h>
#define ISOLINE_TEST_GLIBC_HEAP 1
#endif

namespace isoline {
namespace {

// Counts the key waits and marks the point of the wait in the console output.
int key_waits = 0;
void counting_key_wait()
{
    ++key_waits;
    std::fputs("<key>", stdout);
    std::fflush(stdout);
}

// Replaces the key wait for the length of a test, and counts.
class KeyWaitFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        key_waits = 0;
        previous_ = set_key_wait(counting_key_wait);
    }
    void TearDown() override { set_key_wait(previous_); }

private:
    KeyWaitFn previous_ = nullptr;
};

// Bytes the sanitizer's allocator holds for p; only known under AddressSanitizer.
template <typename T> void expect_block_size(const T* p, std::size_t bytes)
{
#if defined(ISOLINE_TEST_ASAN)
    EXPECT_EQ(__sanitizer_get_allocated_size(p), bytes);
#else
    (void)p;
    (void)bytes;
#endif
}

template <typename T, T** (*Alloc)(int, int), void (*Release)(T**, int), bool Shows = false>
struct MatrixKind {
    using Element = T;
    static T** alloc(int NbCol, int NbLig) { return Alloc(NbCol, NbLig); }
    static void release(T** Mat, int NbLig) { Release(Mat, NbLig); }
    static constexpr bool shows_line = Shows;
};

using MatrixKinds = ::testing::Types<
    MatrixKind<float, fmatrice, frfmatrice>, MatrixKind<unsigned char, ucmatrice, frucmatrice>,
    MatrixKind<unsigned short, usmatrice, frusmatrice, true>,
    MatrixKind<short, smatrice, frsmatrice>, MatrixKind<int, imatrice, frimatrice>,
    MatrixKind<double, dmatrice, frdmatrice>, MatrixKind<long double, ldmatrice, frldmatrice>>;

template <typename Kind> class Matrices : public KeyWaitFixture {
};
TYPED_TEST_SUITE(Matrices, MatrixKinds);

// Releases Mat with the kind's release, and checks what the release shows and whether it waits.
template <typename Kind> void release_and_check(typename Kind::Element** Mat, int NbLig)
{
    const int waits_before = key_waits;
    ::testing::internal::CaptureStdout();
    Kind::release(Mat, NbLig);
    const std::string shown = ::testing::internal::GetCapturedStdout();
    if (Kind::shows_line) {
        EXPECT_EQ(shown, "\r\n NbLig en frusmatrice " + std::to_string(NbLig) + " <key>");
        EXPECT_EQ(key_waits, waits_before + 1);
    } else {
        EXPECT_EQ(shown, "");
        EXPECT_EQ(key_waits, waits_before);
    }
}

TYPED_TEST(Matrices, ShapeIsColumnsFirstAndEveryElementZero)
{
    using T = typename TypeParam::Element;
    struct Shape {
        int NbCol;
        int NbLig;
    };
    for (const Shape shape :
         {Shape{3, 2}, Shape{5, 3}, Shape{1, 1}, Shape{1, 7}, Shape{9, 1}, Shape{257, 4}}) {
        SCOPED_TRACE(std::to_string(shape.NbCol) + " columns, " + std::to_string(shape.NbLig) +
                     " rows");
        T** Mat = TypeParam::alloc(shape.NbCol, shape.NbLig);
        ASSERT_NE(Mat, nullptr);
        expect_block_size(Mat, static_cast<std::size_t>(shape.NbLig) * sizeof(T*));
        for (int i = 0; i < shape.NbLig; ++i) {
            ASSERT_NE(Mat[i], nullptr);
            expect_block_size(Mat[i], static_cast<std::size_t>(shape.NbCol) * sizeof(T));
            for (int j = 0; j < shape.NbCol; ++j) {
                EXPECT_EQ(Mat[i][j], T{0}) << "at [" << i << "][" << j << "]";
            }
        }
        // Rows are separate blocks: each holds its own values.
        for (int i = 0; i < shape.NbLig; ++i) {
            for (int j = 0; j < shape.NbCol; ++j) {
                Mat[i][j] = static_cast<T>((i * 31 + j) % 100 + 1);
            }
        }
        for (int i = 0; i < shape.NbLig; ++i) {
            for (int j = 0; j < shape.NbCol; ++j) {
                EXPECT_EQ(Mat[i][j], static_cast<T>((i * 31 + j) % 100 + 1));
            }
            for (int k = 0; k < i; ++k) {
                EXPECT_NE(Mat[i], Mat[k]);
            }
        }
        release_and_check<TypeParam>(Mat, shape.NbLig);
    }
}

TYPED_TEST(Matrices, LastElementIsRowTableThenRowThenColumn)
{
    // dmatrice(3, 2) and its kin: 2 rows of 3; Mat[1][2] is the last element.
    using T = typename TypeParam::Element;
    T** Mat = TypeParam::alloc(3, 2);
    ASSERT_NE(Mat, nullptr);
    Mat[1][2] = T{9};
    Mat[0][0] = T{4};
    EXPECT_EQ(Mat[1][2], T{9});
    EXPECT_EQ(Mat[1][0], T{0});
    EXPECT_EQ(Mat[0][2], T{0});
    EXPECT_EQ(Mat[0][0], T{4});
    release_and_check<TypeParam>(Mat, 2);
}

TYPED_TEST(Matrices, EmptyDimensionGivesNull)
{
    struct Shape {
        int NbCol;
        int NbLig;
    };
    for (const Shape shape : {Shape{0, 1}, Shape{1, 0}, Shape{0, 0}, Shape{0, 5}, Shape{5, 0},
                              Shape{-1, 3}, Shape{3, -1}}) {
        SCOPED_TRACE(std::to_string(shape.NbCol) + " by " + std::to_string(shape.NbLig));
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(TypeParam::alloc(shape.NbCol, shape.NbLig), nullptr);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    }
    EXPECT_EQ(key_waits, 0);
}

template <typename T, T* (*Alloc)(int), void (*Release)(T*)> struct VectorKind {
    using Element = T;
    static T* alloc(int NbCol) { return Alloc(NbCol); }
    static void release(T* Mat) { Release(Mat); }
};

using VectorKinds = ::testing::Types<
    VectorKind<float, fvecteur, frfvecteur>, VectorKind<unsigned char, ucvecteur, frucvecteur>,
    VectorKind<unsigned short, usvecteur, frusvecteur>, VectorKind<short, svecteur, frsvecteur>,
    VectorKind<int, ivecteur, frivecteur>, VectorKind<double, dvecteur, frdvecteur>>;

template <typename Kind> class Vectors : public KeyWaitFixture {
};
TYPED_TEST_SUITE(Vectors, VectorKinds);

TYPED_TEST(Vectors, HoldNbColZeroElements)
{
    using T = typename TypeParam::Element;
    for (const int NbCol : {1, 2, 7, 1000}) {
        SCOPED_TRACE(NbCol);
        T* Mat = TypeParam::alloc(NbCol);
        ASSERT_NE(Mat, nullptr);
        expect_block_size(Mat, static_cast<std::size_t>(NbCol) * sizeof(T));
        for (int j = 0; j < NbCol; ++j) {
            EXPECT_EQ(Mat[j], T{0}) << "at [" << j << "]";
        }
        Mat[NbCol - 1] = T{5};
        EXPECT_EQ(Mat[NbCol - 1], T{5});
        ::testing::internal::CaptureStdout();
        TypeParam::release(Mat);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    }
    EXPECT_EQ(key_waits, 0);
}

TYPED_TEST(Vectors, EmptyGivesNullAndNullReleasesNothing)
{
    for (const int NbCol : {0, -1}) {
        SCOPED_TRACE(NbCol);
        EXPECT_EQ(TypeParam::alloc(NbCol), nullptr);
    }
    ::testing::internal::CaptureStdout();
    TypeParam::release(nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(key_waits, 0);
}

// frusmatrice waits while the matrix is still whole: the key wait reads its last element
// (under AddressSanitizer a release before the wait would show as a use after free).
unsigned short** waiting_matrix = nullptr;
int seen_during_wait = -1;
void reading_key_wait()
{
    ++key_waits;
    seen_during_wait = waiting_matrix[3][1];
}

TEST_F(KeyWaitFixture, FrusmatriceWaitsBeforeItReleases)
{
    waiting_matrix = usmatrice(2, 4);
    ASSERT_NE(waiting_matrix, nullptr);
    waiting_matrix[3][1] = 4242;
    set_key_wait(reading_key_wait);
    ::testing::internal::CaptureStdout();
    frusmatrice(waiting_matrix, 4);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\r\n NbLig en frusmatrice 4 ");
    waiting_matrix = nullptr;
    EXPECT_EQ(key_waits, 1);
    EXPECT_EQ(seen_during_wait, 4242);
}

#if defined(ISOLINE_TEST_GLIBC_HEAP)
// Whether a block of `bytes` is mapped on its own rather than taken from the heap.
bool mapped_on_its_own(std::size_t bytes)
{
    const std::size_t before = mallinfo2().hblks;
    void* const block = std::malloc(bytes);
    const bool mapped = mallinfo2().hblks > before;
    std::free(block);
    return mapped;
}

// A big matrix leaves the allocator as it found it for every other allocation. glibc raises its
// threshold for mapping a block on its own each time such a block is freed; the check runs in a
// child process, so that the history of this one does not count.
TEST(Matrices, ABigMatrixLeavesTheAllocatorsSettingsAlone)
{
    EXPECT_EXIT(
        {
            constexpr std::size_t mib = std::size_t{1} << 20;
            // Freeing a mapped 5 MiB block puts the threshold at 5 MiB, so that 4 MiB come
            // from the heap while the threshold still moves.
            std::free(std::malloc(5 * mib));
            const bool moving_before = !mapped_on_its_own(4 * mib);
            double** Mat = dmatrice(4096, 4096); // 128 MiB
            if (Mat == nullptr) {
                std::_Exit(2);
            }
            Mat[4095][4095] = 1.0;
            frdmatrice(Mat, 4096);
            std::free(std::malloc(7 * mib));
            const bool moving_after = !mapped_on_its_own(6 * mib);
            std::_Exit(moving_before && moving_after ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
#endif

// The one-block byte matrix: row i lies i * NbCol bytes after row 0, every byte its own, and a
// dimension below 1 gives null.
TEST(Matrices, OneBlockMatrixHasItsRowsOneAfterTheOther)
{
    for (const auto& [NbCol, NbLig] : {std::pair{1, 1}, std::pair{3, 5}, std::pair{10007, 3}}) {
        unsigned char** Mat = ucmatrice_bloc(NbCol, NbLig);
        ASSERT_NE(Mat, nullptr);
        for (int i = 0; i < NbLig; ++i) {
            EXPECT_EQ(Mat[i], Mat[0] + static_cast<std::ptrdiff_t>(i) * NbCol);
            std::memset(Mat[i], i, static_cast<std::size_t>(NbCol));
        }
        EXPECT_EQ(Mat[NbLig - 1][NbCol - 1], static_cast<unsigned char>(NbLig - 1));
        frucmatrice_bloc(Mat);
    }
    EXPECT_EQ(ucmatrice_bloc(0, 4), nullptr);
    EXPECT_EQ(ucmatrice_bloc(4, 0), nullptr);
    frucmatrice_bloc(nullptr);
}

TEST(KeyWait, SetKeyWaitReturnsTheOneInPlace)
{
    const KeyWaitFn original = set_key_wait(counting_key_wait);
    EXPECT_EQ(set_key_wait(nullptr), counting_key_wait);
    EXPECT_EQ(set_key_wait(original), nullptr);
}

} // namespace
} // namespace isoline
