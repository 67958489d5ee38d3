// A companion's main: options, answers, usage errors and the exit status.
#include "program.h"

#include "common/errors.h"
#include "gdal_support.h"
#include "platform/std_streams.h"

#include <cpl_string.h>
#include <gdal.h>

#include <algorithm>
#include <exception>
#include <iostream>
#include <new>
#include <optional>
#include <vector>

namespace isoline::gis {

namespace {

// The arguments once GDAL has taken its general options, as a NULL-terminated list it owns.
class GdalArguments {
public:
    GdalArguments(int argc, char** argv, const std::vector<std::string_view>& hidden)
        : list_(CSLDuplicate(argv)), count_(argc), hidden_(hidden)
    {
        for (int i = 1; i < count_; ++i) {
            if (std::find(hidden_.begin(), hidden_.end(), list_[i]) != hidden_.end()) {
                replace(i, std::string(mark) + list_[i]);
            }
        }
    }
    GdalArguments(const GdalArguments&) = delete;
    GdalArguments& operator=(const GdalArguments&) = delete;
    ~GdalArguments() { CSLDestroy(list_); }

    // GDAL's own processing: 0 when it answered (--formats), below 0 when it refused one.
    int process()
    {
        char** given = list_;
        count_ = GDALGeneralCmdLineProcessor(count_, &list_, 0);
        // GDAL hands back a list of its own and leaves the one it was given to its owner.
        if (list_ != given) {
            CSLDestroy(given);
        }
        for (int i = 1; i < count_; ++i) {
            if (std::string_view(list_[i]).starts_with(mark)) {
                replace(i, list_[i] + mark.size());
            }
        }
        return count_;
    }
    [[nodiscard]] Arguments remaining() const { return Arguments(count_, list_); }

private:
    // What no argument begins with: it hides one from GDAL.
    static constexpr std::string_view mark = "\x01";
    void replace(int i, const std::string& text)
    {
        CPLFree(list_[i]);
        list_[i] = CPLStrdup(text.c_str());
    }

    char** list_;
    int count_;
    std::vector<std::string_view> hidden_;
};

int usage_error(const Program& program, const std::string& reason)
{
    std::cerr << program.name << ": " << printable(reason) << '\n'
              << usage_of(program.help) << '\n';
    return 2;
}

} // namespace

std::string version_text(std::string_view program)
{
    return version_line(program) + "\n" + GDALVersionInfo("--version") + "\n";
}

std::string_view usage_of(std::string_view help)
{
    const std::size_t end = help.find("\n\n");
    return help.substr(0, end == std::string_view::npos ? help.size() : end);
}

int run_program(int argc, char** argv, const Program& program)
{
    const ClosedStreams closed = prepare_standard_streams();
    Progress progress(false);
    try {
        // GDAL's utilities answer --version wherever it stands; GDAL would answer with its own.
        if (std::any_of(argv + std::min(argc, 1), argv + argc,
                        [](const char* arg) { return std::string_view(arg) == "--version"; })) {
            write_standard_output(version_text(program.name), closed.output);
            return 0;
        }
        const GdalSession gdal(std::string(program.name));
        GdalArguments arguments(argc, argv, program.own_options);
        clear_gdal_error();
        const int processed = arguments.process();
        if (processed == 0) {
            return 0;
        }
        if (processed < 0) {
            return usage_error(program, gdal_reason("a GDAL option GDAL refuses"));
        }
        bool help = false;
        try {
            help = program.parse(arguments.remaining());
        } catch (const InputError& error) {
            return usage_error(program, error.what());
        }
        if (help) {
            write_standard_output(program.help, closed.output);
            return 0;
        }
        program.run(progress, closed.output);
        return 0;
    } catch (const std::bad_alloc&) {
        progress.interrupt();
        std::cerr << program.name << ": out of memory\n";
    } catch (const std::exception& error) {
        progress.interrupt();
        std::cerr << program.name << ": " << printable(error.what()) << '\n';
    }
    return 1;
}

} // namespace isoline::gis
