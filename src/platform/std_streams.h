// The three standard streams as the program needs them before it opens any file of its own.
#pragma once

namespace isoline {

// Any of standard input, output and error that is closed is opened on the null device, so that
// no file the program opens later can take its place (and receive what is meant for the
// console). Standard output is put in binary mode where the system would translate line ends:
// the program writes its CR LF itself. Tells which of the three were closed.
struct ClosedStreams {
    bool input = false;
    bool output = false;
    bool error = false;
};
ClosedStreams prepare_standard_streams();

} // namespace isoline
