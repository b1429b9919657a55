/*
 * Builds ready-made audiobook delivery specifications, one for each retailer's published
 * requirements. Each block of retailer_specs gets a specification from start, narrows its audio
 * settings, fills an AudiobookRules and moves the result into the returned vector. The note is
 * prose for the user and the fields are the actual settings; nothing here ties the two together,
 * so a changed limit has to be edited in both.
 */
#include "quor-core/delivery/retailers.hpp"

#include <array>
#include <string>
#include <string_view>

#include "quor-core/delivery/examples.hpp"

namespace quor_core::delivery::audiobook {

namespace {

using spec::FileFormat;
using spec::Severity;

// UNCHECKED: the retailers' help pages, as last written down by hand. None of them could be
// opened from here, so any may have moved; they live in this one table so that one edit fixes a
// source everywhere. Each example's notes already tell the user to check its source.
struct Source {
  // The lookup key, which source() compares in full: renaming an entry means renaming it in the
  // calls below too.
  std::string_view retailer;
  std::string_view address;
};
constexpr std::array<Source, 7> kSources = {{
    {"ACX / Audible", "https://www.acx.com/help/acx-audio-submission-requirements/201456300"},
    {"Apple Books", "https://help.apple.com/itc/audiobooksassetguide/"},
    {"Google Play Books", "https://support.google.com/books/partner/answer/9131955"},
    {"Kobo Writing Life", "https://kobowritinglife.zendesk.com/hc/en-us/articles/360053436652"},
    {"Spotify for Authors",
     "https://support.spotifyforauthors.com/hc/en-us/articles/audio-file-requirements"},
    {"Spotify for Authors guide",
     "https://support.spotifyforauthors.com/hc/en-us/articles/metadata-asset-guide"},
    {"Author's Republic", "https://www.authorsrepublic.com/faq/audio-requirements"},
}};

// Exact comparison keeps apart two entries where one name begins with the other, as with the two
// Spotify ones. The address is copied into a new string, so callers can append an edition or date
// to it.
std::string source(std::string_view retailer) {
  for (const auto& s : kSources)
    if (s.retailer == retailer) return std::string(s.address);
  // An unknown key gives an empty string, not an error.
  return {};
}

// Limits in seconds, where nullopt leaves that end open: between(1, 5) asks for 1 to 5 s, while
// between(std::nullopt, 300) has no minimum and an upper limit of 5 minutes.
SecsRange between(std::optional<double> min, std::optional<double> max) { return SecsRange{min, max}; }

// Takes the source by value and moves it on, so a caller can pass a freshly joined string without
// a further copy.
spec::DeliverySpec start(const char* name, std::string source, const char* note) {
  return spec::example_spec(name, std::move(source), note);
}

}  // namespace

// The specifications come back in the order of the blocks. Each block has its own scope, so no
// setting carries over from one retailer to the next, and a field a block doesn't set keeps the
// value it started with.
std::vector<spec::DeliverySpec> retailer_specs() {
  std::vector<spec::DeliverySpec> out;

  {
    auto s = start(
        "Audiobook: ACX / Audible", source("ACX / Audible"),
        "ACX: MP3 at 192 kbps or higher, constant bit rate, 44.1 kHz, all files mono or all stereo; RMS -23 "
        "to -18 "
        "dB, peaks at most -3 dB, noise floor at most -60 dB RMS; 1 to 5 s of room tone at the head and tail "
        "(recommended, so warnings here) and no gap over 5 s; one chapter per file, 120 minutes at most; "
        "opening and "
        "closing credits as their own files; a retail sample of 5 minutes or less. ACX publishes no file "
        "size cap. "
        "Zelv adds a digital-silence check (room tone should be real room tone), as a warning.");
    s.audio.sample_rates = {44100};
    s.audio.formats = {FileFormat::Mp3};
    // Lists the allowed channel counts, so on its own it would accept a mono file beside a stereo
    // one.
    s.audio.channels = {1, 2};
    AudiobookRules a;
    // Levels are negative dB, so the minimum is the quieter end: -20 lies inside -23 to -18, and
    // -25 is too quiet.
    a.rms_min_db = -23;
    a.rms_max_db = -18;
    a.peak_max_db = -3;
    a.noise_floor_max_db = -60;
    a.no_digital_silence = true;
    a.head_room_tone = between(1, 5);
    a.tail_room_tone = between(1, 5);
    a.max_pause_secs = 5;
    a.mp3_constant_bit_rate = true;
    a.mp3_min_kbps = 192;
    // 120 minutes in seconds: 120 x 60 = 7200.
    a.max_file_secs = 7200;
    a.consistent = true;
    a.opening_credits = true;
    a.closing_credits = true;
    a.retail_sample = between(std::nullopt, 300);
    a.chapter_numbering = true;
    // Copies the rules as they stand, so a change to a after this line wouldn't reach the
    // specification.
    s.audiobook = a;
    // Replaces the whole severity map. Rules not named here, such as the RMS level, get MustPass
    // when RuleResults::push weighs them with this map.
    s.severity = {{Rule::RoomTone, Severity::WarningOnly}, {Rule::DigitalSilence, Severity::WarningOnly}};
    out.push_back(std::move(s));
  }
  {
    auto s = start(
        "Audiobook: Apple Books (direct)", source("Apple Books") + " (Audiobooks Spec 5.3.5, Dec 2024)",
        "Apple Books, for publishers delivering directly: WAV, ALAC, AAC (.m4a), FLAC or MP3 (Apple prefers "
        "anything "
        "to MP3, and MP3 converted up to WAV is rejected); 22.05 kHz 16-bit or better; the same bit rate on "
        "every "
        "track; at most 23 hours a file (a book under 23 hours goes in as one file); a WAV at most 2 GB. "
        "Books in "
        "several files: each at least 60 minutes, at most 25 files, chapters not split across files (Zelv "
        "doesn't "
        "check those three yet). File names: letters, digits, _ - . only, no spaces. Apple publishes no "
        "loudness "
        "numbers. Indie authors usually reach Apple through a distributor: use that distributor's rules.");
    // Four formats cover the five in the note, because ALAC and AAC both come in .m4a files.
    s.audio.formats = {FileFormat::Wav, FileFormat::M4a, FileFormat::Flac, FileFormat::Mp3};
    AudiobookRules a;
    // 23 hours in seconds: 23 x 3600 = 82800.
    a.max_file_secs = 82800;
    // The note's 2 GB, counted as 1000 MB to the GB. The note gives this cap for WAV, while the
    // field names no format; file size is weighed as a warning below.
    a.max_file_mb = 2000;
    a.consistent = true;
    s.audiobook = a;
    s.severity = {{Rule::FileSize, Severity::WarningOnly}};
    out.push_back(std::move(s));
  }
  {
    auto s = start("Audiobook: Google Play Books", source("Google Play Books"),
                   "Google Play Books: MP3 or M4A (constant bit rate preferred; 128 kbps or more for mono, "
                   "256 kbps or more for "
                   "stereo), or 16-bit 44.1 kHz or higher FLAC/WAV. Files named ID_XofY (an ISBN first, e.g. "
                   "9781234567897_1of3), which sets their order; plain ID.mp3 adds a 24-hour delay. Preview "
                   "files aren't "
                   "supported: one sent with the book reaches buyers as part of it. Google publishes no "
                   "loudness rules or file "
                   "size cap. Zelv checks 128 kbps; raise it to 256 for stereo.");
    s.audio.formats = {FileFormat::Mp3, FileFormat::M4a, FileFormat::Flac, FileFormat::Wav};
    AudiobookRules a;
    a.mp3_constant_bit_rate = true;
    // One floor for mono and stereo alike: a 192 kbps stereo file is above it, though under the
    // 256 kbps the note gives for stereo.
    a.mp3_min_kbps = 128;
    a.consistent = true;
    a.no_retail_sample = true;
    a.naming = BookNaming::IsbnPartOfTotal;
    s.audiobook = a;
    // Bit rate is a preference in the note, so missing it is a warning here.
    s.severity = {{Rule::BitRate, Severity::WarningOnly}};
    out.push_back(std::move(s));
  }
  {
    auto s = start("Audiobook: Kobo Writing Life", source("Kobo Writing Life"),
                   "Kobo Writing Life: MP3 only; at most 200 MB a file and 2 GB for the whole book; mono "
                   "suggested to keep files "
                   "small (Kobo compresses most audio to 64 kbps on arrival). Kobo publishes no sample rate, "
                   "length, loudness or "
                   "naming rules: chapter names come from the upload form, not the file name.");
    s.audio.formats = {FileFormat::Mp3};
    AudiobookRules a;
    a.max_file_mb = 200;
    // The book limit is needed beside the file limit: eleven files of 190 MB each stay under 200
    // MB but add up to 2090 MB.
    a.max_book_mb = 2000;
    a.chapter_numbering = true;
    s.audiobook = a;
    out.push_back(std::move(s));
  }
  {
    auto s = start(
        "Audiobook: Spotify for Authors (Findaway)",
        source("Spotify for Authors") + " and its Metadata & Asset Guide (2024), " +
            source("Spotify for Authors guide"),
        "Spotify for Authors (formerly Findaway Voices), which distributes widely: MP3 at 192 kbps or more "
        "(constant "
        "preferred), 44.1 kHz 16-bit (WAV and FLAC also accepted), all mono or all stereo; RMS -24 to -14 dB "
        "and "
        "noise below -60 dB (recommended, so RMS is a warning here); 0.5 to 1 s at the start and 1 to 5 s at "
        "the "
        "end; 120 minutes a file at most; opening credits required as their own file, closing credits "
        "optional; a "
        "retail sample of 5 minutes or less (optional: retailers make one if you don't); names ISBN_01 and "
        "ISBN_sample. Spotify publishes no peak limit or file size cap.");
    s.audio.sample_rates = {44100};
    s.audio.formats = {FileFormat::Mp3, FileFormat::Wav, FileFormat::Flac};
    s.audio.channels = {1, 2};
    AudiobookRules a;
    a.rms_min_db = -24;
    a.rms_max_db = -14;
    a.noise_floor_max_db = -60;
    // Head and tail differ here: 2 s of room tone is too long for the start but fits the end.
    a.head_room_tone = between(0.5, 1);
    a.tail_room_tone = between(1, 5);
    a.mp3_constant_bit_rate = true;
    a.mp3_min_kbps = 192;
    a.max_file_secs = 7200;
    a.consistent = true;
    // Only the opening credits are asked for, as the note calls the closing ones optional.
    a.opening_credits = true;
    a.retail_sample = between(std::nullopt, 300);
    a.chapter_numbering = true;
    a.naming = BookNaming::IsbnNumbered;
    s.audiobook = a;
    // Both rules are recommended or optional in the note, so they warn instead of having to pass.
    s.severity = {{Rule::Rms, Severity::WarningOnly}, {Rule::RetailSample, Severity::WarningOnly}};
    out.push_back(std::move(s));
  }
  {
    auto s = start("Audiobook: Author's Republic", source("Author's Republic") + " (25 Nov 2025)",
                   "Author's Republic: MP3, constant bit rate, 192 kbps (the page says both \"or higher\" "
                   "and \"must be\": Zelv "
                   "checks 192 or higher), 44.1 kHz, every file the same, mono preferred for voice; RMS -23 "
                   "to -18 dB, peaks at "
                   "most -3 dB, noise at most -60 dB; 1 to 5 s of silence at the start and end; at most 119 "
                   "minutes and 170 MB "
                   "a file; opening and closing credits as their own files (2 minutes at most each); a "
                   "retail sample of 1 to 5 "
                   "minutes. No naming rules published.");
    s.audio.sample_rates = {44100};
    s.audio.formats = {FileFormat::Mp3};
    s.audio.channels = {1, 2};
    AudiobookRules a;
    a.rms_min_db = -23;
    a.rms_max_db = -18;
    a.peak_max_db = -3;
    a.noise_floor_max_db = -60;
    a.head_room_tone = between(1, 5);
    a.tail_room_tone = between(1, 5);
    a.mp3_constant_bit_rate = true;
    a.mp3_min_kbps = 192;
    // 119 minutes in seconds: 119 x 60 = 7140, one minute less than the 7200 used for other
    // retailers above.
    a.max_file_secs = 7140;
    a.max_file_mb = 170;
    a.consistent = true;
    a.opening_credits = true;
    a.closing_credits = true;
    // Unlike the other samples here, this one has a minimum too: 60 to 300 s, so a 45 s sample is
    // too short.
    a.retail_sample = between(60, 300);
    a.chapter_numbering = true;
    s.audiobook = a;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace quor_core::delivery::audiobook
