// A large download from a loopback server (throughput, peak memory, progress events per
// second) and the unpacking of archives of many small files.
//
//   download_bench [megabytes=1024] [files=10000]

#include <archive.h>
#include <archive_entry.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "core/test_core.h"
#include "fs/download.h"
#include "fs/unpack.h"
#include "commands/table.h"
#include "core/core.h"
#include "net/loopback.h"

namespace {

using namespace tarvenel;
using Clock = std::chrono::steady_clock;

// On Linux ru_maxrss is the highest resident size the process has reached so far, in KiB. It never
// falls, so a reading covers everything that ran before it, not the memory held at the moment of
// the call.
long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Every entry holds the same 1 KiB of content and the entries are spread over 100 folders by the
// remainder of their index, so entry 250 becomes engine/data/50/file250.bin. With 10,000 files
// each folder gets 100.
void make_archive(const std::filesystem::path& path, bool zip, int files) {
    archive* writer = archive_write_new();
    if (zip) archive_write_set_format_zip(writer);
    else archive_write_set_format_pax_restricted(writer);
    archive_write_open_filename(writer, path.c_str());
    const std::string content(1024, 'x');
    for (int i = 0; i < files; ++i) {
        archive_entry* entry = archive_entry_new();
        auto name = "engine/data/" + std::to_string(i % 100) + "/file" + std::to_string(i) + ".bin";
        archive_entry_set_pathname(entry, name.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        // The size has to be set before the header is written, because a tar header carries it
        // ahead of the data.
        archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
        archive_write_header(writer, entry);
        archive_write_data(writer, content.data(), content.size());
        archive_entry_free(entry);
    }
    // Closing writes the buffered rest and the end of the archive, for zip the central directory,
    // which a reader needs to list the entries.
    archive_write_close(writer);
    archive_write_free(writer);
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t megabytes = argc > 1 ? std::stoull(argv[1]) : 1024;
    const int files = argc > 2 ? std::stoi(argv[2]) : 10000;
    // Shifting by 20 turns MiB into bytes: 1024 becomes 1,073,741,824.
    const std::uint64_t size = megabytes << 20;
    testing::TempFolder folder;

    // The handler captures this block and the size by reference, so both are declared before the
    // server and outlive it. Serving the one block again and again keeps the body itself out of
    // the memory figures.
    const std::string block(1 << 20, 'z');
    testing::LoopbackServer server([&](httplib::Server& s) {
        s.Get("/big.bin", [&](const httplib::Request&, httplib::Response& r) {
            r.set_content_provider(
                size, "application/octet-stream",
                [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    const auto n = std::min<std::size_t>(length, block.size());
                    // The provider is called again from the new offset until the whole size has
                    // been sent. Each call writes at most 1 MiB, cut to what is left, so a body of
                    // 3 MiB takes three calls.
                    sink.write(block.data(), std::min<std::size_t>(n, size - offset));
                    return true;
                });
        });
    });

    testing::TestCore core;
    wire::TypeCollection types;
    commands::register_events(core.event_types, types);
    // Read before the download starts, since the peak cannot be reset. The server runs in this
    // process too, so growth after this point includes its share.
    const long rss_before = peak_rss_kib();
    const auto start = Clock::now();
    auto done = core.runtime.block_on(fs::download(
        core.app, core.state.transfers, {"bench", server.url("/big.bin"), folder / "big.bin"}, {}));
    const double elapsed = seconds_since(start);
    if (!done) {
        std::fprintf(stderr, "download failed: %s\n", done.error().display().c_str());
        return 1;
    }
    const auto events = core.sink.events().size();
    std::printf(
        "download: %llu MiB in %.2f s = %.0f MiB/s; peak RSS %ld MiB before, %ld MiB after; "
        "%zu events = %.1f per second\n",
        static_cast<unsigned long long>(megabytes), elapsed, megabytes / elapsed, rss_before / 1024,
        peak_rss_kib() / 1024, events, events / elapsed);
    // The downloaded file is dropped here so that it takes no disk space during the unpacking
    // runs.
    std::filesystem::remove(folder / "big.bin");

    // Each format gets its own archive and its own output folder, so the second run does not write
    // over files of the first. Building the archive stays outside the timed span.
    for (bool zip : {true, false}) {
        auto archive_path = folder / (zip ? "many.zip" : "many.tar");
        make_archive(archive_path, zip, files);
        const auto unpack_start = Clock::now();
        auto unpacked = fs::unpack(archive_path, folder / (zip ? "zip-out" : "tar-out"),
                                   zip ? fs::ArchiveKind::Zip : fs::ArchiveKind::Tar);
        const double unpack_seconds = seconds_since(unpack_start);
        if (!unpacked) {
            std::fprintf(stderr, "unpacking failed: %s\n", unpacked.error().display().c_str());
            return 1;
        }
        std::printf("unpack %s: %llu entries in %.3f s = %.0f files per second\n",
                    zip ? "zip" : "tar", static_cast<unsigned long long>(unpacked->entries_written),
                    unpack_seconds, unpacked->entries_written / unpack_seconds);
    }
    return 0;
}
