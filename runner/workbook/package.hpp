// ZIP packages: parts read whole or in pieces, and the package rewritten beside itself and renamed into place.
#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct zip;

namespace runner::workbook {

// The most a part read whole may inflate to: a hostile package of a few MB can hold a part of many GiB,
// which is refused rather than held.
inline constexpr std::uint64_t max_part_size = std::uint64_t{256} << 20;

// Part name to new bytes, in the order the parts were set.
using Replacements = std::vector<std::pair<std::string, std::string>>;

// A part already compressed as a raw deflate stream, held in a file: written into the package as it stands.
struct DeflatedPart {
    std::string name;
    std::FILE* data = nullptr;  // the compressed bytes from offset 0; the caller owns the file
    std::uint64_t compressed_size = 0, size = 0;
    std::uint32_t crc = 0;  // CRC-32 of the uncompressed bytes
};

// A package opened read-only; closed when the object goes.
class Package {
public:
    // std::runtime_error naming the file when it cannot be opened or is not a ZIP archive. shown_as names
    // the package in the messages (the path by default): the caller's own path for the file it resolved, or
    // the caller's package for a private copy of it.
    explicit Package(const std::filesystem::path& path, std::string shown_as = {});
    ~Package();
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    // Entry names in archive order, repeated names included.
    const std::vector<std::string>& names() const { return names_; }
    bool has(std::string_view name) const;
    // The bytes of the last entry of that name (as the host's ZIP reader picks), read to its end so that
    // a checksum error shows; std::runtime_error for a missing entry or unreadable data, and too_large()'s
    // error as soon as more than limit bytes have been inflated (whatever size the entry states).
    std::string read(std::string_view name, std::uint64_t limit = max_part_size) const;
    // The same bytes handed to sink in pieces as they are inflated; a false return from sink stops the
    // read early (then nothing more is checked). Errors as read(); cancelled between pieces once the runner
    // is being ended (stop_if_ending).
    void stream(std::string_view name, const std::function<bool(const char*, std::size_t)>& sink) const;

    // The error for a part that cannot be held whole: "Refusing part <name> of <shown_as>: it inflates to
    // more than 256 MiB".
    std::runtime_error too_large(std::string_view name, std::uint64_t limit = max_part_size) const;

private:
    std::string shown_as_;
    zip* za_ = nullptr;
    std::vector<std::string> names_;
};

// Replaces the package at zip_path by a copy with replacements written (deflated, current time), removals
// left out and new parts appended in order; every other entry keeps its compressed bytes and entry
// information. The copy is built in a new uniquely named file beside the package
// (<file name>.XXXXXX<temp_suffix>) and takes its place in one rename, keeping its protection (keep_protection);
// on any failure the package is untouched and the temporary file removed; a write the system refuses (ENOSPC on
// a full disk) is an os_error naming the package (as shown_as, when given). zip_path is the file itself (a
// symbolic link there would be replaced by the new file): LockedWorkbook::real() for a workbook of the caller's.
// Deflated parts are replaced (or appended) like replacements, their compressed bytes copied unchanged.
void rewrite_zip(const std::filesystem::path& zip_path, const Replacements& replacements,
                 const std::set<std::string>& removals = {}, std::string_view temp_suffix = ".tmpzip",
                 const std::vector<DeflatedPart>& deflated = {}, const std::string& shown_as = {});

}  // namespace runner::workbook
