// GDAL's registration, its message routing, closing written datasets, coordinate systems and
// bounded reads of small text files.
#include "gdal_support.h"

#include "common/errors.h"
#include "common/text_file.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <cpl_vsi_error.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>

namespace isoline::gis {

namespace {

// Each line break becomes a space of its own, so "a\r\nb\n" gives "a", two spaces and "b"; the
// space left by the last break is trimmed, and a message of nothing but breaks comes out empty.
std::string one_line(std::string_view text)
{
    std::string line;
    for (const char c : text) {
        line += (c == '\n' || c == '\r') ? ' ' : c;
    }
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    return line;
}

// The program the messages are shown for; the handler serves every thread, the conversion's
// reader among them.
std::string session_program;

// The temporary stems of the outputs being written, and the final names shown for them.
std::mutex names_mutex;
// Read by the message handler on whichever thread raised the warning, so every access holds
// names_mutex.
std::map<std::string, std::string> shown_names;

// Works on its own copy of the message, and holds the lock through the whole pass so that no name
// is added or erased while the map is walked.
std::string with_final_names(std::string text)
{
    const std::lock_guard lock(names_mutex);
    for (const auto& [temp, final] : shown_names) {
        // The search resumes past the name just put in: a final name that contains its own stem
        // would otherwise be found again without end.
        for (std::size_t at = text.find(temp); at != std::string::npos;
             at = text.find(temp, at + final.size())) {
            text.replace(at, temp.size(), final);
        }
    }
    return text;
}

// GDAL calls this on the thread that raised the message. Debug text goes out unchanged, warnings
// on one line with the final names, and everything else is dropped here.
void CPL_STDCALL route_message(CPLErr level, CPLErrorNum, const char* message)
{
    // Failures are raised by the calls that fail, with GDAL's text. Debug messages come only
    // when asked for (--debug on, CPL_DEBUG), and go out as GDAL's own tools show them.
    if (level == CE_Debug) {
        std::cerr << std::string(message) + "\n";
        return;
    }
    if (level != CE_Warning) {
        return;
    }
    // The line is joined first and inserted once, since separate insertions from several threads
    // could mix within a line.
    std::cerr << session_program + ": warning: " + one_line(with_final_names(message)) + "\n";
}

} // namespace

// The stem must not be empty, as an empty one matches at every position of a message. A stem given
// again takes the newer name.
void show_in_warnings(const std::string& temp, const std::string& final)
{
    const std::lock_guard lock(names_mutex);
    shown_names[temp] = final;
}

void forget_in_warnings(const std::string& temp)
{
    const std::lock_guard lock(names_mutex);
    shown_names.erase(temp);
}

GdalSession::GdalSession(std::string program)
{
    // Set before the handler is installed below, because the handler reads it without a lock.
    session_program = std::move(program);
    GDALAllRegister();
    // A contour file read through /vsigzip/ is read once from its start: no index of it is
    // written beside the source (a user's --config or environment still decides).
    if (CPLGetConfigOption("CPL_VSIL_GZIP_WRITE_PROPERTIES", nullptr) == nullptr) {
        CPLSetConfigOption("CPL_VSIL_GZIP_WRITE_PROPERTIES", "NO");
    }
    previous_ = CPLSetErrorHandler(route_message);
}

GdalSession::~GdalSession() { CPLSetErrorHandler(previous_); }

// Sets the option for the calling thread only, so the object must be destroyed on the thread that
// made it, and nested ones for the same key in reverse order.
ThreadOption::ThreadOption(const char* key, const char* value) : key_(key)
{
    if (const char* previous = CPLGetThreadLocalConfigOption(key, nullptr)) {
        // Copied, because the pointer belongs to GDAL and need not outlive the new setting.
        previous_ = previous;
    }
    CPLSetThreadLocalConfigOption(key, value);
}

ThreadOption::~ThreadOption()
{
    // Null removes the thread's setting, which differs from restoring one that was an empty
    // string.
    CPLSetThreadLocalConfigOption(key_.c_str(), previous_ ? previous_->c_str() : nullptr);
}

void clear_gdal_error() { CPLErrorReset(); }

// Empty when the last error is only a warning or there is none. GDAL keeps its last error until it
// is reset, so callers clear it before the call they want to judge.
std::string gdal_failure()
{
    const CPLErr type = CPLGetLastErrorType();
    if (type != CE_Failure && type != CE_Fatal) {
        return {};
    }
    return one_line(CPLGetLastErrorMsg());
}

std::string gdal_reason(std::string_view fallback)
{
    std::string reason = gdal_failure();
    return reason.empty() ? std::string(fallback) : reason;
}

// Closing flushes what is still buffered, and its errors show only in GDAL's error state: hence
// the clearing before and the check after. The dataset is gone even when this throws.
void close_written(DatasetPtr& dataset, const std::string& path)
{
    clear_gdal_error();
    dataset.reset();
    const std::string failure = gdal_failure();
    if (!failure.empty()) {
        throw RunError(path + ": cannot write: " + failure);
    }
}

OGRSpatialReference srs_from_user_input(const std::string& text, const std::string& what)
{
    OGRSpatialReference srs;
    clear_gdal_error();
    if (text.empty() || srs.SetFromUserInput(text.c_str()) != OGRERR_NONE) {
        throw InputError(what + " " + quote_text(text) + ": not a coordinate system GDAL knows" +
                         (gdal_failure().empty() ? "" : ": " + gdal_failure()));
    }
    // Coordinates are then x before y whatever the authority's axis order: for EPSG:4326,
    // longitude before latitude.
    srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return srs;
}

OGRSpatialReference srs_from_epsg(int code, const std::string& what)
{
    OGRSpatialReference srs;
    clear_gdal_error();
    if (srs.importFromEPSG(code) != OGRERR_NONE) {
        throw InputError(what + ": no coordinate system EPSG:" + std::to_string(code) +
                         " in PROJ's database" +
                         (gdal_failure().empty() ? "" : ": " + gdal_failure()));
    }
    srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return srs;
}

namespace {

constexpr std::string_view white_space = " \t\r\n";

// Where the WKT node that starts at `start` ends: past the bracket that closes its first one
// ('[' or '('), brackets inside quoted text ("" is a quote in it) not counted; npos when it
// is not closed.
std::size_t wkt_end(std::string_view text, std::size_t start)
{
    // In `A["]",B[1]] C` the quoted bracket is skipped and the depth goes 1, 2, 1, 0, so the end
    // falls just before " C". Both kinds of bracket share the count; whether they pair up is left
    // to GDAL.
    int depth = 0;
    bool quoted = false;
    for (std::size_t at = start; at < text.size(); ++at) {
        const char c = text[at];
        if (quoted) {
            // A doubled quote closes the text and opens it again at the next character, so it
            // needs no case of its own.
            quoted = c != '"';
        } else if (c == '"') {
            quoted = true;
        } else if (c == '[' || c == '(') {
            ++depth;
        } else if ((c == ']' || c == ')') && --depth == 0) {
            return at + 1;
        }
    }
    return std::string_view::npos;
}

} // namespace

OGRSpatialReference srs_from_wkt(std::string_view text, const std::string& what)
{
    const std::size_t start = text.find_first_not_of(white_space);
    if (start == std::string_view::npos) {
        throw InputError(what + ": empty, expected a WKT coordinate system");
    }
    // GDAL takes any text after the coordinate system as read: that is checked here.
    const std::size_t end = wkt_end(text, start);
    if (end != std::string_view::npos && text.find_first_not_of(white_space, end) != text.npos) {
        throw InputError(what + ": text after the coordinate system: " +
                         quote_text(text.substr(text.find_first_not_of(white_space, end))));
    }
    // With two leading spaces, "X[1]" starts at 2 and ends at 6, so 4 characters are copied. A
    // node that is never closed goes to GDAL whole.
    const std::string wkt(text.substr(start, end == text.npos ? text.npos : end - start));
    OGRSpatialReference srs;
    clear_gdal_error();
    if (srs.importFromWkt(wkt.c_str()) != OGRERR_NONE) {
        throw InputError(what + ": not a WKT coordinate system GDAL knows" +
                         (gdal_failure().empty() ? "" : ": " + gdal_failure()));
    }
    srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return srs;
}

// Returns the pointer it was given, or null, so the caller's object must outlive the result.
const OGRSpatialReference* defined_srs(const OGRSpatialReference* srs)
{
    if (srs == nullptr || srs->IsEmpty()) {
        return nullptr;
    }
    const char* name = srs->GetName();
    // These placeholders are not empty, so the test above lets them through although they say
    // nothing of where the layer lies.
    if (name != nullptr && (std::string_view(name) == "Undefined geographic SRS" ||
                            std::string_view(name) == "Undefined Cartesian SRS")) {
        return nullptr;
    }
    return srs;
}

std::string srs_wkt(const OGRSpatialReference& srs)
{
    char* wkt = nullptr;
    const std::array<const char*, 3> options{"FORMAT=WKT2_2019", "MULTILINE=YES", nullptr};
    srs.exportToWkt(&wkt, options.data());
    // Copied before GDAL's buffer is freed; a null buffer gives an empty string.
    std::string text = wkt != nullptr ? wkt : "";
    CPLFree(wkt);
    return text;
}

bool VirtualFile::exists(const std::string& path)
{
    VSIStatBufL status{};
    return VSIStatL(path.c_str(), &status) == 0 && !VSI_ISDIR(status.st_mode);
}

VirtualFile::VirtualFile(const std::string& path)
{
    VSIErrorReset();
    clear_gdal_error();
    // The last argument asks for the reason of a failure to be recorded, which is why both error
    // states are cleared first. The VSI reason is preferred, then GDAL's, then the fixed text.
    file_ = VSIFOpenExL(path.c_str(), "rb", TRUE);
    if (file_ == nullptr) {
        const std::string reason = one_line(VSIGetLastErrorMsg());
        throw InputError(
            path + ": cannot open: " + (reason.empty() ? gdal_reason("no such file") : reason));
    }
    VSIStatBufL status{};
    // Standard input is never asked for its size, and a failed stat is no error: size_ then keeps
    // its initial value.
    if (!path.starts_with("/vsistdin/") && VSIStatL(path.c_str(), &status) == 0) {
        size_ = static_cast<std::uint64_t>(status.st_size);
    }
}

VirtualFile::~VirtualFile() { VSIFCloseL(file_); }

std::size_t VirtualFile::read(char* buffer, std::size_t size)
{
    return VSIFReadL(buffer, 1, size, file_);
}

namespace {

// Everything `file` reads, at most `limit` bytes.
template <typename File>
std::string read_all(File& file, const std::string& path, std::size_t limit)
{
    std::string bytes;
    std::array<char, 1 << 16> buffer{};
    for (std::size_t n = file.read(buffer.data(), buffer.size()); n != 0;
         n = file.read(buffer.data(), buffer.size())) {
        // Checked before appending, so the text never outgrows the limit, and a file of exactly
        // `limit` bytes passes. With a limit of 100000, a block of 65536 bytes and then one of
        // 34465 make 100001 and throw.
        if (bytes.size() + n > limit) {
            throw InputError(path + ": more than " + std::to_string(limit) +
                             " bytes, too large for a file of this kind");
        }
        bytes.append(buffer.data(), n);
    }
    return bytes;
}

} // namespace

std::string read_small_file(const std::string& path, std::size_t limit)
{
    if (VirtualFile::names_one(path)) {
        VirtualFile file(path);
        return read_all(file, path, limit);
    }
    // A call that succeeds need not reset errno, so an old value could pass for the reason; 0
    // after a failed open is reported as "not a file".
    errno = 0;
    InputFile input = InputFile::open(path);
    if (!input.is_open()) {
        const int reason = errno;
        throw InputError(path + ": cannot open: " +
                         (reason != 0 ? system_reason(reason) : std::string("not a file")));
    }
    try {
        return read_all(input, path, limit);
    } catch (const RunError&) {
        throw InputError(path + ": cannot read: " + system_reason(errno));
    }
}

std::string read_text_file(const std::string& path, std::size_t limit)
{
    std::string bytes = read_small_file(path, limit);
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        // Unsigned, so the bytes of UTF-8 letters, 0x80 and up, do not turn negative and fall
        // below 0x20. NUL is refused with the other control characters.
        const auto c = static_cast<unsigned char>(bytes[at]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            throw InputError(path + ": byte " + std::to_string(at) + " is " +
                             quote_text(bytes.substr(at, 1)) + ", not text");
        }
    }
    return bytes;
}

} // namespace isoline::gis
