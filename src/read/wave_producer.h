// The coordinator of the parallel reader: a thread that cuts the text into blocks, has the pool
// convert them, and queues the converted waves in file order for the caller.
#pragma once

#include "common/byte_source.h"
#include "common/errors.h"
#include "common/worker_pool.h"
#include "grid/altitude_codes.h"
#include "grid/banded_drawing.h"
#include "grid/grid_setup.h"
#include "read/block.h"
#include "read/block_conversion.h"
#include "read/block_feeds.h"
#include "read/contour_reader.h"
#include "read/record_loop.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace isoline::parallel_read {

// The coordinator and the queue of converted waves. A wave holds `block` bytes of text a thread,
// cut into two blocks: the blocks of a wave and the bands of the wave before share the pool, and
// a thread that finishes its block early takes another, so that no thread waits long for the
// slowest block of a wave.
class WaveProducer {
public:
    static constexpr int blocks_a_thread = 2;

    WaveProducer(const ContourReader& reader, ByteSource& source, const GridGeometry& geometry,
                 const Bands& bands, WorkerPool& pool, std::size_t block)
        : feed_(reader, source, block / blocks_a_thread),
          positional_feed_(reader, source, block / blocks_a_thread),
          positional_(source.positional()), geometry_(geometry), bands_(bands),
          path_(reader.path()), pool_(pool), wave_blocks_(blocks_a_thread * pool.threads()),
          line_(reader.line())
    {
        try {
            thread_ = std::thread([this] { produce(); });
        } catch (const std::system_error&) {
            // No thread to spare: the coordinator takes one of the pool's workers, and its waits
            // for the blocks run them itself meanwhile. The caller never runs it: the caller
            // waits for waves before it waits for any task.
            if (pool.threads() < 2) {
                throw;
            }
            on_pool_.emplace(pool);
            on_pool_->run(1, [this](int) { produce(); });
        }
    }
    ~WaveProducer()
    {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
        on_pool_.reset(); // waits for the coordinator's task
    }
    WaveProducer(const WaveProducer&) = delete;
    WaveProducer& operator=(const WaveProducer&) = delete;

    // The next wave in file order; false at the end. Throws a read error of the source.
    bool next(Wave& wave)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !waves_.empty() || done_; });
        if (waves_.empty()) {
            if (failure_) {
                std::rethrow_exception(failure_);
            }
            return false;
        }
        wave = std::move(waves_.front());
        waves_.pop_front();
        changed_.notify_all();
        return true;
    }

    // Blocks that are done with, to be filled again (their buffers keep their room).
    void recycle(Wave& wave)
    {
        const std::lock_guard lock(mutex_);
        for (Block& block : wave) {
            spare_.push_back(std::move(block));
        }
        wave.clear();
    }

private:
    // A wave of blocks from the feed; false when the data end with it (it may be empty then).
    bool read_wave(Wave& wave)
    {
        for (int n = 0; n < wave_blocks_; ++n) {
            Block block = spare_block();
            if (!feed_.next(block)) {
                return false;
            }
            const bool last = block.last;
            wave.push_back(std::move(block));
            if (last) {
                return false;
            }
        }
        return true;
    }

    void produce()
    {
        try {
            if (positional_) {
                produce_in_place();
            } else {
                produce_in_turn();
            }
        } catch (...) {
            const std::lock_guard lock(mutex_);
            failure_ = std::current_exception();
        }
        const std::lock_guard lock(mutex_);
        done_ = true;
        changed_.notify_all();
    }

    // A wave in the queue, once there is room; false when the consumer has gone.
    bool queue(Wave& wave)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return stopping_ || waves_.empty(); });
        if (stopping_) {
            return false;
        }
        waves_.push_back(std::move(wave));
        changed_.notify_all();
        return true;
    }

    // A wave in the queue once there is room, and taken by the consumer; false when the
    // consumer has gone.
    bool hand_over(Wave& wave)
    {
        if (!queue(wave)) {
            return false;
        }
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return stopping_ || waves_.empty(); });
        return !stopping_;
    }

    Block spare_block()
    {
        const std::lock_guard lock(mutex_);
        if (spare_.empty()) {
            return Block();
        }
        Block block = std::move(spare_.back());
        spare_.pop_back();
        return block;
    }

    // A wave being converted on the pool, each thread reading its block's chunk itself.
    struct Converting {
        Wave wave;
        std::optional<TaskGroup> group; // after the wave its tasks fill, so that it ends first
    };

    // Starts the conversion of the wave of the chunks from `chunk` on.
    void start_wave(Converting& converting, std::uint64_t chunk)
    {
        converting.wave.clear();
        for (int n = 0; n < wave_blocks_; ++n) {
            converting.wave.push_back(spare_block());
        }
        converting.group.emplace(pool_);
        converting.group->run(wave_blocks_, [this, &converting, chunk](int n) {
            Block& block = converting.wave[static_cast<std::size_t>(n)];
            positional_feed_.fill(block, chunk + static_cast<std::uint64_t>(n));
            block.phase = 0;
            block.first_line = 1;
            if (!block.beyond) {
                convert_block(block, geometry_, bands_, path_);
            }
        });
    }

    // Each thread reads its block's chunk itself, cuts it and converts it. The next wave is
    // converted while the last blocks of a wave are, and while the wave is settled and handed
    // over, so that the pool does not wait for a wave's slowest block; a wave is handed over only
    // when the caller takes it, so that no more waves are held than one converted at a time and
    // one queued.
    void produce_in_place()
    {
        std::array<Converting, 2> converting;
        std::uint64_t chunk = 0;
        start_wave(converting[0], chunk);
        for (std::size_t k = 0;; ++k) {
            Converting& wave = converting[k % 2];
            Converting& next = converting[(k + 1) % 2];
            chunk += static_cast<std::uint64_t>(wave_blocks_);
            start_wave(next, chunk);
            wave.group->wait();
            const bool last = settle_places(wave.wave);
            if (!wave.wave.empty() && !hand_over(wave.wave)) {
                return;
            }
            if (last) {
                // The next wave's chunks are all past the end of the data.
                next.group->wait();
                recycle_from(next.wave, 0);
                return;
            }
        }
    }

    // This thread reads the next wave while the pool converts one.
    void produce_in_turn()
    {
        Wave next;
        bool more = read_wave(next);
        while (!next.empty()) {
            Wave wave = std::move(next);
            next.clear();
            TaskGroup converting(pool_);
            converting.run(static_cast<int>(wave.size()), [&](int n) {
                Block& block = wave[static_cast<std::size_t>(n)];
                block.phase = 0;
                block.first_line = 1;
                convert_block(block, geometry_, bands_, path_);
            });
            if (more) {
                more = read_wave(next);
            }
            converting.wait();
            settle_places(wave);
            if (!queue(wave)) {
                return;
            }
        }
    }

    // The blocks were read as if each began a record and a line: the counts of the blocks
    // before each give its true place, and those that did not begin a record, and those that
    // met an error (whose message names a line), are read again from there. The blocks after
    // the end of the data go. True when the data end in this wave.
    bool settle_places(Wave& wave)
    {
        bool last = false;
        for (std::size_t n = 0; n < wave.size(); ++n) {
            if (wave[n].beyond || last) {
                recycle_from(wave, n);
                last = true;
                break;
            }
            last = wave[n].last;
        }
        std::vector<std::size_t> again;
        for (std::size_t n = 0; n < wave.size(); ++n) {
            Block& block = wave[n];
            block.true_phase = fields_before_ % 3;
            block.true_first_line = line_;
            fields_before_ += block.made.fields;
            line_ += block.made.newlines;
            if (block.true_phase != block.phase || block.made.error) {
                again.push_back(n);
            }
        }
        parallel_for(pool_, static_cast<int>(again.size()), [&](int n) {
            Block& block = wave[again[static_cast<std::size_t>(n)]];
            block.phase = block.true_phase;
            block.first_line = block.true_first_line;
            convert_block(block, geometry_, bands_, path_);
        });
        return last;
    }

    // The blocks of the wave from `first` on are not part of the data.
    void recycle_from(Wave& wave, std::size_t first)
    {
        const std::lock_guard lock(mutex_);
        for (std::size_t n = first; n < wave.size(); ++n) {
            spare_.push_back(std::move(wave[n]));
        }
        wave.resize(first);
    }

    BlockFeed feed_;
    PositionalFeed positional_feed_;
    const bool positional_;
    const GridGeometry& geometry_;
    const Bands& bands_;
    const std::string path_;
    WorkerPool& pool_;
    const int wave_blocks_;
    std::size_t fields_before_ = 0;
    long line_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Wave> waves_;
    std::vector<Block> spare_;
    std::exception_ptr failure_;
    bool done_ = false;
    bool stopping_ = false;
    std::thread thread_;
    std::optional<TaskGroup> on_pool_; // the coordinator, when it runs as a task of the pool
};

} // namespace isoline::parallel_read
