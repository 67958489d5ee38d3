// The spill files.
#include "store/spill.h"

#include "common/errors.h"
#include "common/formats.h"
#include "platform/signal_cleanup.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace isoline {

SpillFolder::SpillFolder(const std::string& parent)
{
    // The signal cleanup stands before the folder exists; the band files join it later.
    const std::vector<std::string> names(raster_spill_names.begin(), raster_spill_names.end());
    const auto made = make_folder_removed_on_signal(parent, "isoline_gridmaker.", names);
    if (!made) {
        const int reason = errno;
        forget_on_signal();
        errno = reason;
        throw RunError("cannot create a folder for the spill files in " + parent + ": " +
                       system_reason(errno));
    }
    path_ = *made;
}

SpillFolder::~SpillFolder()
{
    forget_on_signal();
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string SpillFolder::file(const std::string& name) const
{
    return (std::filesystem::path(path_) / name).string();
}

struct BandSpill::Band {
    std::string path;
    OutputFile out;
    std::uint64_t count = 0;
    bool made = false;                // the file exists: it is opened again to append
    bool busy = false;                // a thread writes to it: it stays open
    std::list<Band*>::iterator place; // in open_, while the file is open
};

BandSpill::BandSpill(const SpillFolder& folder, int bands, std::size_t chunk)
    : chunk_(std::max<std::size_t>(1, chunk))
{
    std::vector<std::string> files;
    files.reserve(raster_spill_names.size() + static_cast<std::size_t>(bands));
    for (const char* name : raster_spill_names) {
        files.push_back(folder.file(name));
    }
    for (int band = 0; band < bands; ++band) {
        auto entry = std::make_unique<Band>();
        entry->path = folder.file("band" + std::to_string(band) + ".seg");
        files.push_back(entry->path);
        bands_.push_back(std::move(entry));
    }
    remove_on_signal(folder.path(), files);
}

BandSpill::~BandSpill() = default;

void BandSpill::append(int band, std::span<const Segment> segments)
{
    if (segments.empty()) {
        return;
    }
    Band& b = *bands_[static_cast<std::size_t>(band)];
    {
        const std::lock_guard lock(mutex_);
        if (!b.out.is_open()) {
            if (open_.size() >= most_open) {
                // The file used least recently that no thread writes to makes room.
                for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
                    if (!(*it)->busy) {
                        Band& least = **it;
                        open_.erase(std::next(it).base());
                        least.out.close();
                        break;
                    }
                }
            }
            b.out = OutputFile(b.path, OutputFile::Mode::binary, b.made);
            b.made = true;
            open_.push_front(&b);
            b.place = open_.begin();
        } else {
            open_.splice(open_.begin(), open_, b.place);
        }
        b.busy = true;
    }
    const auto idle = [this, &b] {
        const std::lock_guard lock(mutex_);
        b.busy = false;
        if (!b.out.is_open()) {
            open_.erase(b.place); // a write failed and closed it
        }
    };
    try {
        b.out.write(std::string_view(reinterpret_cast<const char*>(segments.data()),
                                     segments.size() * sizeof(Segment)));
    } catch (...) {
        idle();
        throw;
    }
    idle();
    b.count += segments.size();
}

void BandSpill::finish()
{
    const std::lock_guard lock(mutex_);
    open_.clear();
    for (auto& band : bands_) {
        band->out.close();
    }
}

void BandSpill::read(int band, const std::function<void(std::span<const Segment>)>& take,
                     bool again)
{
    Band& b = *bands_[static_cast<std::size_t>(band)];
    if (b.count > 0) {
        InputFile in = InputFile::open(b.path);
        if (!in.is_open()) {
            throw RunError("cannot read " + b.path + ": " + system_reason(errno));
        }
        int turn = 0;
        for (std::uint64_t left = b.count; left > 0; turn ^= 1) {
            std::vector<Segment>& segments = buffers_[static_cast<std::size_t>(turn)];
            segments.resize(chunk_);
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, segments.size()));
            std::size_t got = 0;
            char* const to = reinterpret_cast<char*>(segments.data());
            while (got < n * sizeof(Segment)) {
                const std::size_t step = in.read(to + got, n * sizeof(Segment) - got);
                if (step == 0) {
                    throw RunError("cannot read " + b.path + ": it ends early");
                }
                got += step;
            }
            take(std::span<const Segment>(segments.data(), n));
            left -= n;
        }
    }
    if (!again) {
        std::error_code ignored;
        std::filesystem::remove(b.path, ignored);
    }
}

std::uint64_t BandSpill::segments(int band) const
{
    return bands_[static_cast<std::size_t>(band)]->count;
}

CodeSpill::CodeSpill(const SpillFolder& folder, const std::string& name, std::int32_t nb_col,
                     int planes)
    : path_(folder.file(name)), out_(path_, OutputFile::Mode::binary), nb_col_(nb_col),
      planes_(planes)
{
    // Rows go out as the raster does, in large writes: a run has at most two such files open.
    out_.gather_writes(raster_write_size);
}

void CodeSpill::append(const unsigned char* const* planes)
{
    for (int k = 0; k < planes_; ++k) {
        out_.write(planes[k], static_cast<std::size_t>(nb_col_));
    }
}

void CodeSpill::finish()
{
    out_.close();
    in_ = InputFile::open(path_);
    if (!in_.is_open()) {
        throw RunError("cannot read " + path_ + ": " + system_reason(errno));
    }
}

void CodeSpill::read(std::int32_t i, unsigned char* const* planes)
{
    const auto width = static_cast<std::uint64_t>(nb_col_);
    const std::uint64_t at =
        static_cast<std::uint64_t>(i) * static_cast<std::uint64_t>(planes_) * width;
    for (int k = 0; k < planes_; ++k) {
        const std::uint64_t offset = at + static_cast<std::uint64_t>(k) * width;
        if (in_.read_at(offset, reinterpret_cast<char*>(planes[k]),
                        static_cast<std::size_t>(nb_col_)) != static_cast<std::size_t>(nb_col_)) {
            throw RunError("cannot read " + path_ + ": it ends early");
        }
    }
}

void CodeSpill::remove()
{
    in_ = InputFile();
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

} // namespace isoline
