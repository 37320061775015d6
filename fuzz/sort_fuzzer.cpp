// SPDX-License-Identifier: MIT
// Sorting in a small budget and dropping repeats agree, on every input and
// every cut of it into pieces, with the packer and a plain sort: each run is
// a sorted list (each word once under repeats::drop), the runs together hold
// the words the packer keeps, counted alike, and the filter keeps the first
// occurrences in input order.
#include "fuzz_input.h"

#include <algorithm>
#include <set>

namespace {

std::vector<std::string> words_of(const std::string& packed)
{
    std::vector<std::string> words;
    wl::words list(packed);
    for (const wl::word& w : list)
        words.emplace_back(w.view());
    FUZZ_CHECK(!list.err());
    return words;
}

// The runs of the input's words, fed along its split, as one sorted
// vector; each run checked on the way.
std::vector<std::string> sorted_along(const fuzz_input& input, std::size_t max_length, wl::repeats policy,
                                      wl::pack_counts& counts)
{
    wl::word_sorter sorter(wl::MIN_SORT_MEMORY, policy, max_length);
    std::vector<std::string> all;
    std::uint8_t out[wl::MAX_ENTRY_LEN + 7];
    auto take_run = [&] {
        std::string run;
        while (std::size_t n = sorter.take_run(out))
            run.append(reinterpret_cast<const char*>(out), n);
        std::vector<std::string> words = words_of(run);
        FUZZ_CHECK(std::is_sorted(words.begin(), words.end()));
        if (policy == wl::repeats::drop)
            FUZZ_CHECK(std::adjacent_find(words.begin(), words.end()) == words.end());
        all.insert(all.end(), words.begin(), words.end());
    };
    std::span<const std::uint8_t> text = bytes_of(input.data);
    for (std::size_t at = 0, i = 0; at < text.size() && !sorter.ended(); ++i) {
        std::size_t n = std::min(input.piece_sizes[i % input.piece_sizes.size()], text.size() - at);
        std::span<const std::uint8_t> rest = text.subspan(at, n);
        while (!rest.empty() && !sorter.ended()) {
            rest = rest.subspan(sorter.add(rest));
            if (sorter.full())
                take_run();
        }
        at += n;
    }
    sorter.finish();
    take_run();
    counts = sorter.counts();
    std::sort(all.begin(), all.end());
    if (policy == wl::repeats::drop)
        all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    fuzz_input input = split_input(bytes, size);
    std::size_t max_length = input.piece_sizes[0] % 2 == 0 ? wl::DEFAULT_MAX_LENGTH : wl::MAX_WORD_LEN;
    wl::pack_counts packed_counts;
    std::vector<std::string> kept = words_of(wl::pack(input.data, nullptr, &packed_counts, max_length));

    std::vector<std::string> sorted = kept;
    std::sort(sorted.begin(), sorted.end());
    wl::pack_counts counts;
    FUZZ_CHECK(sorted_along(input, max_length, wl::repeats::keep, counts) == sorted);
    FUZZ_CHECK(counts.words_read == packed_counts.words_read && counts.words_kept == packed_counts.words_kept &&
               counts.too_long == packed_counts.too_long && counts.with_zero_byte == packed_counts.with_zero_byte &&
               counts.with_count_byte == packed_counts.with_count_byte);
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    FUZZ_CHECK(sorted_along(input, max_length, wl::repeats::drop, counts) == sorted);

    std::vector<std::string> first;
    std::set<std::string> seen;
    for (const std::string& w : kept) {
        if (seen.insert(w).second)
            first.push_back(w);
    }
    wl::repeat_filter filter(wl::MIN_SORT_MEMORY, max_length);
    std::string packed;
    std::span<const std::uint8_t> text = bytes_of(input.data);
    std::vector<std::uint8_t> out(wl::pack_bound(64));
    bool outgrew = false;
    for (std::size_t at = 0, i = 0; at < text.size() && !outgrew; ++i) {
        std::size_t n = std::min(input.piece_sizes[i % input.piece_sizes.size()], text.size() - at);
        wl::result r = filter.pack(text.subspan(at, n), out);
        packed.append(reinterpret_cast<const char*>(out.data()), r.size);
        outgrew = r.err.kind == wl::errc::out_of_memory;
        at += n;
    }
    if (!outgrew) {
        wl::result r = filter.finish(out);
        packed.append(reinterpret_cast<const char*>(out.data()), r.size);
        outgrew = r.err.kind == wl::errc::out_of_memory;
    }
    std::vector<std::string> filtered = words_of(packed);
    // Past its budget the filter stops, right as far as it went.
    FUZZ_CHECK(outgrew ? std::equal(filtered.begin(), filtered.end(), first.begin()) && filtered.size() <= first.size()
                       : filtered == first);
    FUZZ_CHECK(outgrew || filter.repeats_dropped() == kept.size() - first.size());
    return 0;
}
