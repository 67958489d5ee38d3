// Grid storage: matrices built as a table of row pointers, each row its own zero-filled block,
// and plain vectors, for the element types the programs use. No state; every call stands alone.
//
// Allocators take the column count first, then the row count, and return null when any block
// cannot be obtained or when a dimension is below 1. A matrix allocator that fails part-way has
// already released what it obtained. Releases take what the allocator of the same kind returned
// (and, for a matrix, its row count again).
#pragma once

float** fmatrice(int NbCol, int NbLig);
unsigned char** ucmatrice(int NbCol, int NbLig);
unsigned short** usmatrice(int NbCol, int NbLig);
short** smatrice(int NbCol, int NbLig);
int** imatrice(int NbCol, int NbLig);
double** dmatrice(int NbCol, int NbLig);
long double** ldmatrice(int NbCol, int NbLig);

// A byte matrix whose rows lie one after the other in one block (row i at i * NbCol bytes from
// row 0), left unfilled: its owner fills it, on as many threads as it has, so that the pages are
// first touched by the threads that use them. Released by frucmatrice_bloc alone.
unsigned char** ucmatrice_bloc(int NbCol, int NbLig);

void frfmatrice(float** Mat, int NbLig);
void frucmatrice(unsigned char** Mat, int NbLig);
void frucmatrice_bloc(unsigned char** Mat);
// Shows the row count on the console and waits for a key press before it releases.
void frusmatrice(unsigned short** Mat, int NbLig);
void frsmatrice(short** Mat, int NbLig);
void frimatrice(int** Mat, int NbLig);
void frdmatrice(double** Mat, int NbLig);
void frldmatrice(long double** Mat, int NbLig);

float* fvecteur(int NbCol);
unsigned char* ucvecteur(int NbCol);
unsigned short* usvecteur(int NbCol);
short* svecteur(int NbCol);
int* ivecteur(int NbCol);
double* dvecteur(int NbCol);

// A null Mat is allowed and releases nothing.
void frfvecteur(float* Mat);
void frucvecteur(unsigned char* Mat);
void frusvecteur(unsigned short* Mat);
void frsvecteur(short* Mat);
void frivecteur(int* Mat);
void frdvecteur(double* Mat);
