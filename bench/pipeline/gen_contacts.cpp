// Writes a deterministic contact list as CSV for the benchmarks: id, first_name, last_name, email,
// phone, city, notes. The e-mail column is what a real export looks like: mixed case, stray spaces,
// some blank and some invalid values; names and cities hold some non-ASCII text, and notes hold the
// occasional quoted field with commas, doubled quotes and line breaks.
//
//   bench_gen_contacts --rows N --out FILE [--seed S] [--big-field-mb M] [--big-field-column notes|email]
//
// With --big-field-mb one row in the middle carries a single field of M MiB, to show what one huge
// field costs in memory.

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// splitmix64: tiny, fast and the same on every machine, so the files are identical run to run.
class Rng {
public:
    // The whole sequence follows from the seed alone, and main draws every random value of the
    // file from one generator in row order, so the same seed and row count give the same bytes;
    // adding or moving a draw changes every later row.
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    // Each call advances the state once by a fixed step and mixes the new state with shifts and
    // multiplications into the returned value.
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Maps the top 32 bits of the next draw into 0 to n-1 by multiplying and keeping the high
    // half: with n = 1000 and top bits 0x80000000 the result is 500.
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>((next() >> 32) * n >> 32); }
    // True with probability per_mille / 1000.
    bool chance(std::uint32_t per_mille) { return below(1000) < per_mille; }
    // A uniform choice from a fixed array, indexed through below, so it never reads past the end.
    template <class T, std::size_t N>
    const T& pick(const std::array<T, N>& items) {
        return items[below(static_cast<std::uint32_t>(N))];
    }

private:
    std::uint64_t state_;
};

// Both views point at string literals in the tables below, so a Name stays valid for the whole
// run.
struct Name {
    std::string_view display;  // as written in the name column
    std::string_view mail;     // as it appears in an address
};

// Plain names whose mail spelling is the display name in lower case.
constexpr std::array<Name, 24> kFirstNames{{
    {"James", "james"},   {"Mary", "mary"},           {"Robert", "robert"},   {"Patricia", "patricia"},
    {"John", "john"},     {"Jennifer", "jennifer"},   {"Michael", "michael"}, {"Linda", "linda"},
    {"David", "david"},   {"Elizabeth", "elizabeth"}, {"William", "william"}, {"Susan", "susan"},
    {"Anna", "anna"},     {"Lucas", "lucas"},         {"Emma", "emma"},       {"Noah", "noah"},
    {"Olivia", "olivia"}, {"Liam", "liam"},           {"Sofia", "sofia"},     {"Mateo", "mateo"},
    {"Chloe", "chloe"},   {"Ethan", "ethan"},         {"Grace", "grace"},     {"Owen", "owen"},
}};
// Non-ASCII names; some keep their letters in the address, which exercises Unicode lower-casing.
constexpr std::array<Name, 12> kFirstNamesIntl{{
    {"José", "josé"},
    {"Zoë", "zoë"},
    {"Łukasz", "lukasz"},
    {"Søren", "søren"},
    {"Ánh", "anh"},
    {"Jürgen", "JÜRGEN"},
    {"Σοφία", "ΣΟΦΊΑ"},
    {"İlker", "İlker"},
    {"Émilie", "Émilie"},
    {"Björk", "bjork"},
    {"Dmitrí", "dmitri"},
    {"Ayşe", "ayse"},
}};
constexpr std::array<Name, 24> kLastNames{{
    {"Smith", "smith"},   {"Johnson", "johnson"}, {"Williams", "williams"}, {"Brown", "brown"},
    {"Jones", "jones"},   {"Garcia", "garcia"},   {"Miller", "miller"},     {"Davis", "davis"},
    {"Wilson", "wilson"}, {"Taylor", "taylor"},   {"Clark", "clark"},       {"Lewis", "lewis"},
    {"Walker", "walker"}, {"Young", "young"},     {"King", "king"},         {"Wright", "wright"},
    {"Lopez", "lopez"},   {"Hill", "hill"},       {"Scott", "scott"},       {"Green", "green"},
    {"Adams", "adams"},   {"Baker", "baker"},     {"Nelson", "nelson"},     {"Carter", "carter"},
}};
// The mail spellings differ on purpose: some are turned into ASCII, some keep their accents, and
// one is in capitals, so the address column meets each kind.
constexpr std::array<Name, 8> kLastNamesIntl{{
    {"Müller", "müller"},
    {"Ødegaard", "odegaard"},
    {"Nuñez", "nunez"},
    {"Čapek", "capek"},
    {"Østergård", "østergård"},
    {"Đorđević", "djordjevic"},
    {"Şahin", "sahin"},
    {"Ñúñez", "ÑÚÑEZ"},
}};
// Each domain has a full stop, unlike the localhost the invalid addresses use.
constexpr std::array<std::string_view, 12> kDomains{
    "example.com",     "mail.example.org", "corp.example.net", "example.co.uk",
    "post.example.de", "inbox.example.fr", "example.io",       "webmail.example.com",
    "example.es",      "example.nl",       "example.it",       "mx.example.jp",
};
// "Washington, D.C." holds a comma, so put_field always writes it quoted.
constexpr std::array<std::string_view, 16> kCities{
    "Springfield",      "Riverside", "Fairview", "Greenville", "Madison", "Georgetown", "Franklin",
    "Clinton",          "Salem",     "Bristol",  "München",    "Kraków",  "São Paulo",  "Zürich",
    "Washington, D.C.", "Reykjavík",
};
// None of these needs quoting; the quoted ones are kept apart so their share can be set in main.
constexpr std::array<std::string_view, 10> kNotes{
    "VIP",      "newsletter",  "call back",      "opted in",    "trade show",
    "referral", "renewal due", "prefers e-mail", "met at expo", "bulk order",
};
// The rarer notes that need quoting: commas, doubled quotes, line breaks.
constexpr std::array<std::string_view, 6> kQuotedNotes{
    "Called twice, no answer, try again",
    "Prefers \"Bob\", not Robert",
    "Line one\nline two",
    "Address:\r\n12 High Street, Flat 3",
    "Said \"maybe\" about the renewal, follow up",
    "Notes:\nlikes, dislikes\nand more",
};

// Gathers output in one string and hands it to fwrite once it reaches 1 MiB, so the file sees few
// large writes; a short write prints the error and exits with status 1.
class Output {
public:
    // The reserve leaves room past the flush threshold, so a text appended just below it usually
    // fits without growing the buffer.
    explicit Output(std::FILE* file) : file_(file) { buffer_.reserve(kCapacity + 4096); }
    // Writes whatever is left; main closes the file only after this object's scope has ended.
    ~Output() { flush(); }
    void put(std::string_view text) {
        buffer_.append(text);
        if (buffer_.size() >= kCapacity) flush();
    }
    // A single byte is only appended; the size check happens on the next put of a text.
    void put(char c) { buffer_.push_back(c); }
    void flush() {
        if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
            std::perror("bench_gen_contacts: write");
            std::exit(1);
        }
        buffer_.clear();
    }

private:
    static constexpr std::size_t kCapacity = 1 << 20;
    std::FILE* file_;
    std::string buffer_;
};

// One field, quoted when it needs to be.
void put_field(Output& out, std::string_view text) {
    // Text without comma, double quote, CR or LF goes out as it is, including an empty field;
    // anything else is wrapped in quotes with each quote doubled, so Prefers "Bob", not Robert
    // becomes "Prefers ""Bob"", not Robert".
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        out.put(text);
        return;
    }
    out.put('"');
    for (char c : text) {
        if (c == '"') out.put('"');
        out.put(c);
    }
    out.put('"');
}

// Upper-cases ASCII letters of `text` at random, leaving other bytes alone.
void mix_case(Rng& rng, std::string& text, std::size_t from) {
    // Starts at from, so leading spaces and anything before stay as they are; each lower-case
    // ASCII letter turns capital with a chance of 300 in 1000, and bytes of multi-byte UTF-8
    // characters fall outside a to z and stay untouched.
    for (std::size_t i = from; i < text.size(); ++i) {
        char& c = text[i];
        if (c >= 'a' && c <= 'z' && rng.chance(300)) c = static_cast<char>(c - 'a' + 'A');
    }
}

// Builds one address into the caller's reused string: kind 0 to 29 is blank (3 %), 30 to 49
// invalid (2 %), and the rest a valid address with noise; the local part is the first name, a dot
// or underscore, the last name and sometimes digits from the id.
void make_email(Rng& rng, std::string& email, const Name& first, const Name& last, std::uint64_t id) {
    email.clear();
    const std::uint32_t kind = rng.below(1000);
    if (kind < 30) {  // blank: empty or white space only
        static constexpr std::array<std::string_view, 4> kBlanks{"", "", "   ", " \t "};
        email = rng.pick(kBlanks);
        return;
    }
    // About 12 % begin with one or two spaces; local_start is taken after them, so mix_case and
    // the erase below leave them in place.
    if (rng.chance(120)) email += rng.chance(500) ? "  " : " ";
    const std::size_t local_start = email.size();
    email += first.mail;
    email += rng.chance(600) ? '.' : '_';
    email += last.mail;
    if (rng.chance(500)) {
        char digits[24];
        // id % 10000 has at most four digits, so it fits easily: id 123456 appends 3456.
        auto [end, ec] = std::to_chars(digits, digits + sizeof digits, id % 10000);
        email.append(digits, end);
    }
    mix_case(rng, email, local_start);
    const std::string_view domain = rng.pick(kDomains);
    // Invalid values return before the spaces around the at sign and the trailing blank are added;
    // the last case erases the local part but keeps any leading spaces, so "  @example.io" can
    // result.
    if (kind < 50) {  // invalid: the ways a value breaks the rule
        switch (rng.below(4)) {
            case 0:  // no at sign
                email += domain;
                break;
            case 1:  // two at signs
                email += "@@";
                email += domain;
                break;
            case 2:  // no full stop after the at sign
                email += "@localhost";
                break;
            default:  // nothing before the at sign
                email.erase(local_start);
                email += '@';
                email += domain;
                break;
        }
        return;
    }
    if (rng.chance(40)) email += ' ';
    email += '@';
    if (rng.chance(40)) email += ' ';
    const std::size_t domain_start = email.size();
    email += domain;
    // A quarter of valid domains get mixed case as well.
    if (rng.chance(250)) mix_case(rng, email, domain_start);
    // One valid address in ten ends with a trailing space or tab.
    if (rng.chance(100)) email += rng.chance(500) ? " " : "\t";
}

// Five layouts with equal chance: a North American form with brackets, a dotted form, a +44 form,
// ten bare digits, and a leading-zero form with a slash; the last draw leaves 30 % of its rows
// empty, about 6 % of all rows.
void make_phone(Rng& rng, std::string& phone) {
    phone.clear();
    char digits[16];
    // Fills the shared digits buffer and returns a view of it; each view is appended before the
    // next call overwrites the buffer.
    auto number = [&](int n) {
        for (int i = 0; i < n; ++i) digits[i] = static_cast<char>('0' + rng.below(10));
        return std::string_view(digits, static_cast<std::size_t>(n));
    };
    switch (rng.below(5)) {
        case 0:
            phone += "+1 (";
            phone += number(3);
            phone += ") ";
            phone += number(3);
            phone += '-';
            phone += number(4);
            break;
        case 1:
            phone += number(3);
            phone += '.';
            phone += number(3);
            phone += '.';
            phone += number(4);
            break;
        case 2:
            phone += "+44 ";
            phone += number(4);
            phone += ' ';
            phone += number(6);
            break;
        case 3:
            phone += number(10);
            break;
        default:
            if (rng.chance(300)) break;  // no phone
            phone += "0";
            phone += number(3);
            phone += '/';
            phone += number(6);
            break;
    }
}

// Defaults: a million rows, a fixed seed and no big field.
struct Options {
    std::uint64_t rows = 1'000'000;
    std::uint64_t seed = 20240601;
    std::uint64_t big_field_mb = 0;
    bool big_field_in_email = false;
    const char* out = nullptr;
};

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: bench_gen_contacts --rows N --out FILE [--seed S] [--big-field-mb M]"
                 " [--big-field-column notes|email]\n");
    std::exit(2);
}

// Accepts only decimal digits filling the whole argument; an empty text, a sign, trailing text or
// a value past 64 bits goes to usage.
std::uint64_t parse_count(const char* text) {
    std::uint64_t value = 0;
    const char* end = text + std::strlen(text);
    auto [ptr, ec] = std::from_chars(text, end, value);
    if (ec != std::errc() || ptr != end) usage();
    return value;
}

Options parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Every flag takes a value, so a flag in last place ends in usage.
        if (i + 1 >= argc) usage();
        const char* value = argv[++i];
        if (arg == "--rows") {
            options.rows = parse_count(value);
        } else if (arg == "--seed") {
            options.seed = parse_count(value);
        } else if (arg == "--big-field-mb") {
            options.big_field_mb = parse_count(value);
        } else if (arg == "--big-field-column") {
            const std::string_view column = value;
            if (column != "notes" && column != "email") usage();
            options.big_field_in_email = column == "email";
        } else if (arg == "--out") {
            options.out = value;
        } else {
            usage();
        }
    }
    // Only --out is required; the row count falls back to a million.
    if (options.out == nullptr) usage();
    return options;
}

// A huge field: words and commas in the notes, or a long but valid address in the e-mail column.
std::string make_big_field(std::uint64_t megabytes, bool email) {
    // M MiB is M shifted left by 20 bits: 2 gives 2,097,152 bytes.
    const std::size_t size = static_cast<std::size_t>(megabytes) << 20;
    std::string field;
    field.reserve(size + 64);
    if (email) {
        // The local part is exactly size bytes, with a capital B at every 64th place (index 63,
        // 127 and on), 16,384 of them for 1 MiB, and then the domain; it has no comma or quote, so
        // it is written unquoted.
        field.assign(size, 'a');
        for (std::size_t i = 63; i < size; i += 64) field[i] = 'B';
        field += "@example.com";
        return field;
    }
    static constexpr std::string_view kChunk = "lorem ipsum, dolor sit amet; ";
    while (field.size() + kChunk.size() <= size) field += kChunk;
    // Pads with x to exactly size bytes; the commas in the chunk make put_field quote the whole
    // field.
    field.append(size - field.size(), 'x');
    return field;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    std::FILE* file = std::fopen(options.out, "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "bench_gen_contacts: %s: %s\n", options.out, std::strerror(errno));
        return 1;
    }
    Rng rng(options.seed);
    {
        Output out(file);
        out.put("id,first_name,last_name,email,phone,city,notes\n");
        std::string email;
        std::string phone;
        std::string big;
        // Row rows / 2 + 1 carries the big field, row 500,001 of a million; 0 means none because
        // ids start at 1. The field is built once, before the loop.
        const std::uint64_t big_row = options.big_field_mb > 0 ? options.rows / 2 + 1 : 0;
        if (big_row != 0) big = make_big_field(options.big_field_mb, options.big_field_in_email);
        char id_text[24];
        for (std::uint64_t id = 1; id <= options.rows; ++id) {
            // Non-ASCII tables supply 6 % of first names and 4 % of last names.
            const bool intl_first = rng.chance(60);
            const bool intl_last = rng.chance(40);
            const Name& first = intl_first ? rng.pick(kFirstNamesIntl) : rng.pick(kFirstNames);
            const Name& last = intl_last ? rng.pick(kLastNamesIntl) : rng.pick(kLastNames);
            make_email(rng, email, first, last, id);
            make_phone(rng, phone);
            const std::string_view city = rng.pick(kCities);
            std::string_view note;
            // 0 to 24 gives a quoted note (2.5 %), 25 to 949 a plain one, and 950 to 999 leaves
            // the note empty (5 %).
            const std::uint32_t note_kind = rng.below(1000);
            if (note_kind < 25) {
                note = rng.pick(kQuotedNotes);
            } else if (note_kind < 950) {
                note = rng.pick(kNotes);
            }
            // The big field replaces a value only after all of the row's draws, so the random
            // sequence and every other row match a file made without it.
            if (id == big_row) {
                if (options.big_field_in_email) {
                    email = big;
                } else {
                    note = big;
                }
            }

            // 24 bytes hold any 64-bit id, which has at most 20 digits.
            auto [end, ec] = std::to_chars(id_text, id_text + sizeof id_text, id);
            out.put(std::string_view(id_text, static_cast<std::size_t>(end - id_text)));
            out.put(',');
            put_field(out, first.display);
            out.put(',');
            put_field(out, last.display);
            out.put(',');
            put_field(out, email);
            out.put(',');
            put_field(out, phone);
            out.put(',');
            put_field(out, city);
            out.put(',');
            put_field(out, note);
            out.put('\n');
        }
    }
    // The inner block has ended, so Output's destructor has already flushed; a failing fclose is
    // reported and gives status 1.
    if (std::fclose(file) != 0) {
        std::perror("bench_gen_contacts: close");
        return 1;
    }
    return 0;
}
