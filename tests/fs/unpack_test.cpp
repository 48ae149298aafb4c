/*
 * Checks fs::unpack by writing small archives with libarchive, unpacking them into a temporary
 * folder and reading the results back from disk. The Zip tests expect names to be rewritten so
 * that they land below the destination, while the Tar tests expect entries that would leave it to
 * be skipped and reported. Sibling files and folders are planted beside the destination, so an
 * escape would show up as a changed or additional path. The failure cases compare error kinds, and
 * for Zip also the message text.
 */
#include "fs/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>

#include "../net/loopback.h"
#include "fs_fixture.h"

namespace tarvenel {
namespace {

using testing::TempFolder;

using fs_testing::read_file;

/// One entry of an archive made for a test.
struct Item {
    // The order of these fields matters, because the tests fill them by position: name, content,
    // type, perm, symlink, hardlink, mtime. The defaults describe an ordinary file, so two strings
    // are enough for one.
    std::string name;
    std::string content;
    mode_t type = AE_IFREG;
    mode_t perm = 0644;
    std::string symlink{};
    std::string hardlink{};
    time_t mtime = 0;
};

/// Writes an archive with libarchive; `options` such as "zip:encryption=zipcrypt".
void make_archive(const std::filesystem::path& path, bool zip, const std::vector<Item>& items,
                  const char* options = nullptr) {
    // The function returns void because the ASSERT macros leave it with a plain return.
    archive* writer = archive_write_new();
    if (zip) archive_write_set_format_zip(writer);
    else archive_write_set_format_pax_restricted(writer);
    // Options are used here for encrypted archives, so the passphrase is set along with them. It
    // goes in before the file is opened and the first entry is written.
    if (options) {
        ASSERT_EQ(archive_write_set_options(writer, options), ARCHIVE_OK)
            << archive_error_string(writer);
        archive_write_set_passphrase(writer, "secret");
    }
    ASSERT_EQ(archive_write_open_filename(writer, path.c_str()), ARCHIVE_OK);
    for (const auto& item : items) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.name.c_str());
        archive_entry_set_filetype(entry, item.type);
        archive_entry_set_perm(entry, item.perm);
        // A zero mtime means the entry carries no time at all, rather than the epoch.
        if (item.mtime) archive_entry_set_mtime(entry, item.mtime, 0);
        if (!item.symlink.empty()) archive_entry_set_symlink(entry, item.symlink.c_str());
        if (!item.hardlink.empty()) archive_entry_set_hardlink(entry, item.hardlink.c_str());
        if (item.type == AE_IFCHR) archive_entry_set_rdev(entry, makedev(1, 3));
        // A hard link keeps the default type AE_IFREG but has no bytes of its own, so the type
        // alone cannot decide this. The declared size must match what is written afterwards.
        const bool has_data = item.type == AE_IFREG && item.hardlink.empty();
        archive_entry_set_size(entry, has_data ? static_cast<la_int64_t>(item.content.size()) : 0);
        // ARCHIVE_WARN is a negative code above the failure codes, so this accepts both success
        // and a warning.
        ASSERT_GE(archive_write_header(writer, entry), ARCHIVE_WARN)
            << archive_error_string(writer);
        if (has_data) archive_write_data(writer, item.content.data(), item.content.size());
        archive_entry_free(entry);
    }
    // Closing writes the archive's trailing records, so it must happen before a test reads the
    // file.
    archive_write_close(writer);
    archive_write_free(writer);
}

TEST(ZipUnpack, NamesAreReducedToPlainComponentsBelowTheDestination) {
    TempFolder folder;
    auto archive_path = folder / "a.zip";
    // The file "later/inner.txt" comes before the entry of its own folder, so the unpacker has to
    // make the parent itself and then accept that "later/" exists. The "../../x" entry loses its
    // climbing parts and becomes "x".
    make_archive(archive_path, true,
                 {{"../../x", "climbed"},
                  {"a\\b.txt", "backslash"},
                  {"/abs/y", "rooted"},
                  {"later/inner.txt", "before its folder"},
                  {"later/", "", AE_IFDIR, 0755},
                  {"./dot/./z", "dots"},
                  {"ln", "", AE_IFLNK, 0777, "/etc/passwd"}});
    auto out = folder / "out";
    auto unpacked = fs::unpack(archive_path, out, fs::ArchiveKind::Zip);
    ASSERT_TRUE(unpacked) << unpacked.error().display();
    EXPECT_EQ(read_file(out / "x"), "climbed");
    EXPECT_EQ(read_file(out / "a/b.txt"), "backslash");
    EXPECT_EQ(read_file(out / "abs/y"), "rooted");
    EXPECT_EQ(read_file(out / "later/inner.txt"), "before its folder");
    EXPECT_EQ(read_file(out / "dot/z"), "dots");
    // A link is written as a file holding its target, never as a link.
    EXPECT_FALSE(std::filesystem::is_symlink(out / "ln"));
    EXPECT_EQ(read_file(out / "ln"), "/etc/passwd");
    EXPECT_FALSE(std::filesystem::exists(folder / "x"));
    // Counting the siblings catches an escape under a name that no other check thought of.
    std::size_t outside = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder.path())) (void)e, ++outside;
    EXPECT_EQ(outside, 2u);  // the archive and "out"

    // The explicit length of 8 keeps the zero byte inside the string (3 + 1 + 4 characters). A
    // plain literal would end at "cut" and prove nothing about the cut.
    EXPECT_EQ(fs::zip_entry_components(std::string("cut\0here", 8)),
              (std::vector<std::string>{"cut"}));
}

TEST(ZipUnpack, UnreadableEncryptedAndCorruptArchivesFail) {
    TempFolder folder;
    auto encrypted = folder / "enc.zip";
    make_archive(encrypted, true, {{"secret.txt", "hidden words"}}, "zip:encryption=zipcrypt");
    auto result = fs::unpack(encrypted, folder / "enc", fs::ArchiveKind::Zip);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::Zip);
    EXPECT_EQ(result.error().display(),
              "unsupported Zip archive: Password required to decrypt file");

    auto not_zip = folder / "page.zip";
    // The stream is a temporary that closes at the end of this statement, so the bytes are on disk
    // before unpacking starts.
    std::ofstream(not_zip) << "<html>not found</html>";
    result = fs::unpack(not_zip, folder / "page", fs::ArchiveKind::Zip);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::Zip);
    EXPECT_TRUE(result.error().display().starts_with("invalid Zip archive: "))
        << result.error().display();

    // A deflated entry with its compressed bytes damaged fails while it is copied.
    auto corrupt = folder / "corrupt.zip";
    std::string text;
    // Multiplying by 7919 scatters the numbers (0, 919, 838, ...), which keeps the text from
    // compressing to a few bytes.
    for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + "\n";
    make_archive(corrupt, true, {{"big.txt", text}});
    std::string bytes = read_file(corrupt);
    // XOR with a non-zero value changes whatever byte it meets, so the damage is certain: 114
    // bytes, from 60 to 399.
    for (std::size_t i = 60; i < 400; i += 3) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
    std::ofstream(corrupt, std::ios::binary | std::ios::trunc) << bytes;
    result = fs::unpack(corrupt, folder / "corrupt", fs::ArchiveKind::Zip);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().kind() == ErrorKind::Io || result.error().kind() == ErrorKind::Zip)
        << result.error().debug();
}

TEST(TarUnpack, EntriesThatWouldLeaveTheDestinationAreSkipped) {
    TempFolder folder;
    auto out = folder / "out";
    auto outside = folder / "outside";
    std::filesystem::create_directories(out);
    std::filesystem::create_directories(outside);
    // The link exists before unpacking, so "trap/x.txt" looks harmless by name but would resolve
    // to a file in the outside folder.
    std::filesystem::create_symlink(outside, out / "trap");
    // This file really exists, so the hard link "../target.txt" could be made. Its absence later
    // shows a refusal, not a missing target.
    std::ofstream(folder / "target.txt") << "not to be linked";

    auto archive_path = folder / "a.tar";
    make_archive(archive_path, false,
                 {{"../evil.txt", "escaped"},
                  {"/abs.txt", "rooted"},
                  {"bin/tool", "#!/bin/sh\n", AE_IFREG, 04755, "", "", 1'000'000'000},
                  {"bin/latest", "", AE_IFLNK, 0777, "tool"},
                  {"escape", "", AE_IFLNK, 0777, "../../etc"},
                  {"absolute", "", AE_IFLNK, 0777, "/etc"},
                  {"bin/tool2", "", AE_IFREG, 0755, "", "bin/tool"},
                  {"up", "", AE_IFREG, 0644, "", "../target.txt"},
                  {"trap/x.txt", "through a link"},
                  {"dev/null2", "", AE_IFCHR, 0666},
                  {"last.txt", "still written"}});
    auto unpacked = fs::unpack(archive_path, out, fs::ArchiveKind::Tar);
    ASSERT_TRUE(unpacked) << unpacked.error().display();

    EXPECT_FALSE(std::filesystem::exists(folder / "evil.txt"));
    EXPECT_EQ(read_file(out / "abs.txt"), "rooted");
    struct stat info {};
    ASSERT_EQ(::stat((out / "bin/tool").c_str(), &info), 0);
    // The archive stores 04755. The mask 07777 keeps the setuid bit visible, so the comparison
    // fails unless that bit was dropped.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_EQ(info.st_mtime, 1'000'000'000);
    EXPECT_EQ(std::filesystem::read_symlink(out / "bin/latest"), "tool");
    // The status of the link itself is asked for, because a plain exists() follows links and would
    // report a dangling one as absent.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(out / "escape")));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(out / "absolute")));
    // Equivalence means the same file on disk, so a copy with equal content would not pass.
    EXPECT_TRUE(std::filesystem::equivalent(out / "bin/tool", out / "bin/tool2"));
    EXPECT_FALSE(std::filesystem::exists(out / "up"));
    EXPECT_TRUE(std::filesystem::is_empty(outside));
    EXPECT_FALSE(std::filesystem::exists(out / "dev/null2"));
    EXPECT_EQ(read_file(out / "last.txt"), "still written");
    // Skipped names are reported as the archive spells them and in archive order. "/abs.txt" is
    // not among them, since it was written below the destination.
    EXPECT_EQ(unpacked->skipped, (std::vector<std::string>{"../evil.txt", "escape", "absolute",
                                                           "up", "trap/x.txt", "dev/null2"}));
}

TEST(TarUnpack, OverwritesFilesAndReplacesALinkInsteadOfWritingThroughIt) {
    TempFolder folder;
    auto out = folder / "out";
    std::filesystem::create_directories(out);
    // The old text is longer than "new", so leftover bytes would show if the file were overwritten
    // without being truncated.
    std::ofstream(out / "old.txt") << "old content that is longer";
    std::ofstream(folder / "victim.txt") << "untouched";
    std::filesystem::create_symlink(folder / "victim.txt", out / "linked.txt");
    auto archive_path = folder / "a.tar";
    make_archive(archive_path, false, {{"old.txt", "new"}, {"linked.txt", "replaced the link"}});
    ASSERT_TRUE(fs::unpack(archive_path, out, fs::ArchiveKind::Tar));
    EXPECT_EQ(read_file(out / "old.txt"), "new");
    EXPECT_FALSE(std::filesystem::is_symlink(out / "linked.txt"));
    EXPECT_EQ(read_file(out / "linked.txt"), "replaced the link");
    EXPECT_EQ(read_file(folder / "victim.txt"), "untouched");

    // At 700 bytes the input is longer than one 512-byte tar block, yet holds no valid header. Tar
    // reports this as Io, unlike the Zip kind expected for a bad Zip file.
    std::ofstream(folder / "broken.tar") << std::string(700, 'x');
    auto broken = fs::unpack(folder / "broken.tar", out, fs::ArchiveKind::Tar);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace tarvenel
