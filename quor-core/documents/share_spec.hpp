// Packages that hand a delivery specification to the people who send deliveries: a folder named
// after the specification and its revision, holding its files, and a zip of that folder beside
// it. The folder is made fresh (a taken name moves on to the next number), a failure while its
// files are written removes only what was written, and the zip is published without replacing
// anything.
//
//   auto package = share_spec::write_package(dest, "Film- Trailer-Cut- (revision 3) for senders",
//                                            {{"Film- Trailer-Cut-.zelvspec", text}, ...});
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/delivery/spec/spec.hpp"

namespace quor_core::delivery::share_spec {

struct SharePackage {
  std::filesystem::path folder;              // the package folder that was made
  std::filesystem::path zip;                 // its zip, beside it
  std::vector<std::filesystem::path> files;  // the files written into the folder, in order
  std::string message;                       // the message for senders (set by the caller)
};

// A specification name usable as a file name: characters file systems refuse become "-",
// control characters a space, dots and white space trimmed from the ends, at most 80 characters;
// "Delivery spec" when nothing is left.
[[nodiscard]] std::string safe_name(std::string_view name);

struct PackageFile {
  std::string name;  // a plain file name
  std::string bytes;
};

// Makes the folder `base` (or "{base} 2", "{base} 3", ... when it or its zip is taken) inside
// `destination`, writes `files` into it, then zips it beside it with deflated entries.
// Errors: NotAFolder for a destination that is not a folder; Io at the folder or file that
// could not be made (nothing of the package is left); the zip's errors (the folder stays).
[[nodiscard]] Result<SharePackage> write_package(const std::filesystem::path& destination,
                                                 std::string_view base,
                                                 const std::vector<PackageFile>& files);

// "Read me first.txt": what the package is, how to check a delivery with it, the rules it holds
// in plain sentences, its notes and what changed in its latest revision.
[[nodiscard]] std::string readme(const spec::DeliverySpec& spec);
// "Message for your composer guide.txt": a message to send with the package.
[[nodiscard]] std::string message(const spec::DeliverySpec& spec);

// The whole package of `spec` in `destination`: "{safe name} (revision {n}) for senders" with
// the specification file, the read-me and the message, and its zip. A specification with
// problems is refused (Message, the problems joined) before anything is made.
[[nodiscard]] Result<SharePackage> write(const spec::DeliverySpec& spec,
                                         const std::filesystem::path& destination);

}  // namespace quor_core::delivery::share_spec
