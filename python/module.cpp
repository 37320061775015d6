// SPDX-License-Identifier: MIT
// The Python module wlpack (built as wlpack._wlpack, which the package's
// __init__.py re-exports): the library's public API in Python's terms.
#include <wlpack/wlpack.h>

#include <pybind11/pybind11.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// wlpack.Error, made with the module.
PyObject* error_type = nullptr;

// The name of kind as Python code compares it: the enumerator's.
const char* kind_name(wl::errc kind)
{
    // The names are the enumerators spelled out, so Python code can compare err.kind against
    // strings such as "out_of_order" without importing the library's enum.
    switch (kind) {
    case wl::errc::none:
        return "none";
    case wl::errc::empty_entry:
        return "empty_entry";
    case wl::errc::count_beyond_previous:
        return "count_beyond_previous";
    case wl::errc::entry_too_long:
        return "entry_too_long";
    case wl::errc::word_too_long:
        return "word_too_long";
    case wl::errc::output_too_small:
        return "output_too_small";
    case wl::errc::not_a_word_byte:
        return "not_a_word_byte";
    case wl::errc::too_large:
        return "too_large";
    case wl::errc::out_of_order:
        return "out_of_order";
    case wl::errc::out_of_memory:
        return "out_of_memory";
    }
    // Reached only for a value that matches none of the cases above, so kind is still a string.
    return "unknown";
}

[[noreturn]] void raise_error(wl::error err)
{
    // The message reads as the library's text for the kind, then " at byte " and the offset; a
    // fault 42 bytes in ends with "at byte 42".
    std::string message = std::string(wl::error_text(err.kind)) + " at byte " + std::to_string(err.offset);
    // error_type is borrowed, not stolen: the module and this global keep the type's reference,
    // and the call only makes a new instance.
    py::object e = py::reinterpret_borrow<py::object>(error_type)(message);
    e.attr("kind") = kind_name(err.kind);
    e.attr("offset") = err.offset;
    // The instance, with kind and offset set, becomes the pending Python exception.
    // error_already_set then unwinds through pybind11, which hands that exception to the caller
    // unchanged.
    PyErr_SetObject(error_type, e.ptr());
    throw py::error_already_set();
}

// The bytes of a str (UTF-8, with surrogate escapes turned back into the
// bytes they stand for) or of any bytes-like object, valid while this and
// the object live.
class text_arg {
public:
    explicit text_arg(py::handle obj)
    {
        // A str is handled before the buffer protocol, because str does not expose a buffer.
        if (PyUnicode_Check(obj.ptr())) {
            Py_ssize_t size = 0;
            // CPython caches the UTF-8 form inside the str, so the pointer stays valid while obj
            // lives, with no copy held here.
            if (const char* utf8 = PyUnicode_AsUTF8AndSize(obj.ptr(), &size)) {
                bytes_ = {utf8, static_cast<std::size_t>(size)};
                return;
            }
            // Only lone surrogates fail: a word that is not UTF-8, as words() gives it.
            PyErr_Clear();
            // encoded_ owns the new bytes object, so bytes_ stays valid for as long as this
            // text_arg lives.
            encoded_ =
                py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(obj.ptr(), "utf-8", "surrogateescape"));
            if (!encoded_)
                throw py::error_already_set();
            bytes_ = {PyBytes_AS_STRING(encoded_.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded_.ptr()))};
            return;
        }
        // PyBUF_SIMPLE asks for one contiguous run of bytes. An object without the buffer protocol
        // fails here, and the error Python set is raised.
        if (PyObject_GetBuffer(obj.ptr(), &buffer_, PyBUF_SIMPLE) != 0)
            throw py::error_already_set();
        bytes_ = {static_cast<const char*>(buffer_.buf), static_cast<std::size_t>(buffer_.len)};
    }
    ~text_arg()
    {
        // buffer_.obj is set only by a successful PyObject_GetBuffer, so the str paths, which
        // never take a buffer, release nothing.
        if (buffer_.obj != nullptr)
            PyBuffer_Release(&buffer_);
    }
    // Copying is deleted because a copy would release the same buffer twice and would share views
    // into encoded_.
    text_arg(const text_arg&) = delete;
    text_arg& operator=(const text_arg&) = delete;

    std::string_view view() const { return bytes_; }

private:
    Py_buffer buffer_{};
    py::object encoded_;
    std::string_view bytes_;
};

// The bytes of q as text_arg reads them; str and bytes directly, without an
// object of their own, as a batch of questions has mostly those. Other
// objects are held in kept while the bytes are used.
std::string_view question(py::handle q, std::vector<std::unique_ptr<text_arg>>& kept)
{
    PyObject* p = q.ptr();
    // A str that fails UTF-8 falls through to text_arg below. It encodes the str again with
    // surrogateescape, so a word that words() decoded turns back into its own bytes.
    if (PyUnicode_Check(p)) {
        Py_ssize_t size = 0;
        if (const char* utf8 = PyUnicode_AsUTF8AndSize(p, &size))
            return {utf8, static_cast<std::size_t>(size)};
        PyErr_Clear();
    } else if (PyBytes_Check(p)) {
        return {PyBytes_AS_STRING(p), static_cast<std::size_t>(PyBytes_GET_SIZE(p))};
    }
    // Each text_arg sits in its own heap slot, so the views already taken stay valid when kept
    // grows and moves its pointers.
    kept.push_back(std::make_unique<text_arg>(q));
    return kept.back()->view();
}

// A packed list's bytes, held in place for as long as anything reads them:
// the buffer of a Python object, or a file mapped read-only.
class packed_list {
public:
    explicit packed_list(py::handle obj)
    {
        // The buffer stays held until the destructor runs, which pins the object's memory for
        // every reader that shares this list.
        if (PyObject_GetBuffer(obj.ptr(), &buffer_, PyBUF_SIMPLE) != 0)
            throw py::error_already_set();
        bytes_ = {static_cast<const std::uint8_t*>(buffer_.buf), static_cast<std::size_t>(buffer_.len)};
    }
    // Maps the file at path (an encoded file name); an empty file maps
    // nothing and is an empty list. An error names the file as the caller
    // gave it, shown.
    packed_list(const py::bytes& path, py::handle shown)
    {
        // The name is copied into a std::string before the GIL is released, so no Python object is
        // touched while it is unlocked.
        std::string name = path;
        int err = 0;
        {
            // Opening and prefaulting a large file can take time, so other Python threads run
            // meanwhile. map() uses only system calls.
            py::gil_scoped_release unlocked;
            err = map(name.c_str());
        }
        if (err != 0) {
            // errno is restored so that PyErr_SetFromErrnoWithFilenameObject builds the OSError
            // subclass for that code, naming shown, not the encoded bytes.
            errno = err;
            PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, shown.ptr());
            throw py::error_already_set();
        }
    }
    ~packed_list()
    {
        if (buffer_.obj != nullptr)
            PyBuffer_Release(&buffer_);
        // map_ stays null for a buffer and for an empty file, so only a real mapping is unmapped,
        // with the length it was made with.
        if (map_ != nullptr)
            munmap(map_, bytes_.size());
    }
    packed_list(const packed_list&) = delete;
    packed_list& operator=(const packed_list&) = delete;

    std::span<const std::uint8_t> bytes() const { return bytes_; }

private:
    Py_buffer buffer_{};
    void* map_ = nullptr;
    std::span<const std::uint8_t> bytes_;

    // 0, or the errno of the call that failed.
    int map(const char* name)
    {
        // O_CLOEXEC keeps the descriptor from leaking into a process exec'd by another thread
        // during the brief time it is open.
        int fd = open(name, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return errno;
        struct stat st;
        int err = fstat(fd, &st) == 0 ? 0 : errno;
        // open() on a directory with O_RDONLY can succeed, so a directory is turned into EISDIR
        // here rather than failing later at mmap.
        if (err == 0 && S_ISDIR(st.st_mode))
            err = EISDIR;
        if (err == 0 && st.st_size > 0) {
            // The whole list is read through to index it: the pages are
            // faulted in at once rather than one at a time.
            void* p = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
            if (p == MAP_FAILED) {
                err = errno;
            } else {
                map_ = p;
                bytes_ = {static_cast<const std::uint8_t*>(p), static_cast<std::size_t>(st.st_size)};
            }
        }
        // A mapping outlives the descriptor it came from, so the file is closed on every path,
        // mapped or not.
        close(fd);
        return err;
    }
};

py::object word_object(const wl::word& w, bool as_bytes)
{
    // With as_bytes the word's raw bytes come back. Otherwise surrogateescape turns each byte that
    // is not valid UTF-8 into a lone surrogate, which text_arg turns back into that byte.
    if (as_bytes)
        return py::bytes(w.data(), w.size());
    PyObject* s = PyUnicode_DecodeUTF8(w.data(), static_cast<Py_ssize_t>(w.size()), "surrogateescape");
    if (s == nullptr)
        throw py::error_already_set();
    return py::reinterpret_steal<py::object>(s);
}

// An iterator over words read in place; it keeps their list alive.
class word_iterator {
public:
    // Holding list shares ownership of the bytes that reader points into. An Index closed, or a
    // buffer dropped by the caller, leaves this iterator readable.
    word_iterator(std::shared_ptr<const packed_list> list, wl::words reader, bool as_bytes)
        : list_(std::move(list)), reader_(reader), as_bytes_(as_bytes)
    {
    }

    py::object next()
    {
        wl::word w;
        if (reader_.next(w))
            return word_object(w, as_bytes_);
        // A reader that stops because of a bad entry raises wlpack.Error after every word before
        // it. A clean end stops the Python iteration.
        if (reader_.err())
            raise_error(reader_.err());
        throw py::stop_iteration();
    }

private:
    std::shared_ptr<const packed_list> list_;
    wl::words reader_;
    bool as_bytes_;
};

// Whether obj is text that a word can be: a str or a bytes-like object.
bool is_text(py::handle obj) { return PyUnicode_Check(obj.ptr()) || PyObject_CheckBuffer(obj.ptr()); }

class word_index {
public:
    // index_ is built in place over the list's bytes. It reads them for its whole life, which is
    // why list_ is kept beside it.
    explicit word_index(std::shared_ptr<const packed_list> list)
        : list_(std::move(list)), index_(std::in_place, list_->bytes())
    {
    }

    // Indexes list with the GIL released; raises wlpack.Error for a list
    // out of order or holding a bad entry.
    static std::unique_ptr<word_index> make(const std::shared_ptr<const packed_list>& list)
    {
        std::unique_ptr<word_index> made;
        {
            // Indexing reads the whole list, so it runs without the GIL. The error is checked only
            // after the GIL is back, because raise_error calls Python.
            py::gil_scoped_release unlocked;
            made = std::make_unique<word_index>(list);
        }
        if (made->index_->err())
            raise_error(made->index_->err());
        return made;
    }

    std::uint64_t size() const { return open().size(); }

    std::size_t truncated() const { return open().truncated(); }

    // As a set answers: False for anything that is not text.
    bool contains(py::handle w) const
    {
        // open() comes first, so a closed Index raises ValueError even for a question that is not
        // text.
        const wl::word_index& index = open();
        if (!is_text(w))
            return false;
        std::vector<std::unique_ptr<text_arg>> kept;
        return index.contains(question(w, kept));
    }

    std::uint64_t lower_bound(py::handle w) const
    {
        const wl::word_index& index = open();
        // Unlike contains, a question that is not text is not screened first: text_arg raises the
        // buffer protocol's error for it.
        std::vector<std::unique_ptr<text_arg>> kept;
        return index.lower_bound(question(w, kept));
    }

    std::uint64_t count_prefix(py::handle p) const
    {
        const wl::word_index& index = open();
        std::vector<std::unique_ptr<text_arg>> kept;
        return index.count_prefix(question(p, kept));
    }

    word_iterator prefix(py::handle p, bool as_bytes) const
    {
        const wl::word_index& index = open();
        std::vector<std::unique_ptr<text_arg>> kept;
        return {list_, index.prefix(question(p, kept)), as_bytes};
    }

    word_iterator all_words() const { return {list_, open().words_from(0), false}; }

    // The word numbered key (negative: from the end), or a list of the
    // words of a slice.
    py::object item(py::handle key) const
    {
        const wl::word_index& index = open();
        // count is the number of words. A negative key is counted from the end, so with 5 words a
        // key of -1 becomes 4, and -6 becomes -1, which is out of range.
        auto count = static_cast<Py_ssize_t>(index.size());
        if (PySlice_Check(key.ptr())) {
            Py_ssize_t start = 0, stop = 0, step = 0, length = 0;
            // PySlice_GetIndicesEx clamps the slice to count and computes length, the number of
            // items the slice takes, as Python lists do.
            if (PySlice_GetIndicesEx(key.ptr(), count, &start, &stop, &step, &length) != 0)
                throw py::error_already_set();
            return slice(index, start, step, length);
        }
        Py_ssize_t at = py::cast<Py_ssize_t>(key);
        if (at < 0)
            at += count;
        if (at < 0 || at >= count)
            throw py::index_error("Index index out of range");
        wl::word w;
        // words_from positions a reader at word at, and one next() takes it. The range check above
        // ensures that word exists.
        index.words_from(static_cast<std::uint64_t>(at)).next(w);
        return word_object(w, false);
    }

    py::list contains_many(py::handle questions) const
    {
        const wl::word_index& index = open();
        // A word is iterable too: asked about its characters, it would be
        // answered without a word of warning.
        if (is_text(questions))
            throw py::type_error("contains_many() takes an iterable of words, not a single word");
        // A tuple of its own holds every question while the GIL is released,
        // whatever another thread does to the caller's list.
        py::tuple held = py::reinterpret_steal<py::tuple>(PySequence_Tuple(questions.ptr()));
        // PySequence_Tuple consumes any iterable, generators included. A null result means
        // iterating or converting failed, and the error is already set.
        if (!held)
            throw py::error_already_set();
        std::vector<std::unique_ptr<text_arg>> kept;
        std::vector<std::string_view> views;
        views.reserve(held.size());
        // Each str or bytes is held by the tuple held, and other objects are held by kept, so
        // every view outlives the released section below.
        for (py::handle q : held)
            views.push_back(question(q, kept));
        std::unique_ptr<bool[]> found(new bool[views.size()]);
        {
            py::gil_scoped_release unlocked;
            // The whole batch is answered in one call without the GIL. found gets one flag per
            // question, in question order.
            index.contains(views, std::span<bool>(found.get(), views.size()));
        }
        py::list answers(views.size());
        for (std::size_t i = 0; i < views.size(); ++i)
            PyList_SET_ITEM(answers.ptr(), static_cast<Py_ssize_t>(i), py::bool_(found[i]).release().ptr());
        return answers;
    }

    // Equal when the words are, in the same order.
    bool equals(const word_index& other) const
    {
        const wl::word_index& index = open();
        const wl::word_index& others = other.open();
        // Equal sizes let both readers run out together, so the loop below ends only at the end of
        // both lists or at the first difference.
        if (index.size() != others.size())
            return false;
        wl::words mine = index.words_from(0), theirs = others.words_from(0);
        wl::word a, b;
        while (mine.next(a) && theirs.next(b)) {
            if (a != b)
                return false;
        }
        return true;
    }

    // The packed list's bytes, which make the same index again.
    py::bytes packed() const
    {
        // Called only for its check: a closed Index raises ValueError instead of returning bytes.
        open();
        std::span<const std::uint8_t> bytes = list_->bytes();
        return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
    }

    // The index and its hold on the list go; iterators made before keep
    // what they read until they go too.
    void close()
    {
        // The index goes before the list, because it reads the list's bytes until it is destroyed.
        index_.reset();
        list_.reset();
    }

    bool closed() const { return !index_; }

private:
    std::shared_ptr<const packed_list> list_;
    std::optional<wl::word_index> index_;

    const wl::word_index& open() const
    {
        if (!index_)
            throw py::value_error("operation on a closed Index");
        return *index_;
    }

    py::list slice(const wl::word_index& index, Py_ssize_t start, Py_ssize_t step, Py_ssize_t length) const
    {
        py::list words(length);
        if (length == 0)
            return words;
        // Read forward from the lowest number taken, keeping every step-th.
        Py_ssize_t lowest = step > 0 ? start : start + (length - 1) * step;
        Py_ssize_t stride = step > 0 ? step : -step;
        wl::words reader = index.words_from(static_cast<std::uint64_t>(lowest));
        wl::word w;
        for (Py_ssize_t taken = 0, at = 0; taken < length && reader.next(w); ++at) {
            // at counts the words read from lowest, and only every stride-th is kept. With stride
            // 2, the words at 0, 2 and 4 are kept: numbers 3, 5 and 7 in the example above.
            if (at % stride != 0)
                continue;
            // A negative step fills the list from its end, so in the example word 3 goes to slot 2
            // and word 7 to slot 0, which puts them in slice order.
            Py_ssize_t slot = step > 0 ? taken : length - 1 - taken;
            PyList_SET_ITEM(words.ptr(), slot, word_object(w, false).release().ptr());
            ++taken;
        }
        return words;
    }
};

// The longest word to keep, from a whole number of 1 to MAX_WORD_LEN: the
// library would clamp any other, and a caller asking for 0 or 1000 means
// something it can't have.
std::size_t max_length_arg(py::handle value)
{
    // PyNumber_Index accepts int and anything with __index__, bool included, and raises TypeError
    // for a float or a str.
    auto number = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!number)
        throw py::error_already_set();
    int overflow = 0;
    // A number too large for long long sets overflow rather than raising, so it gets the same
    // ValueError as 0 or 1000.
    long long n = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (overflow != 0 || n < 1 || n > static_cast<long long>(wl::MAX_WORD_LEN))
        throw py::value_error("max_length must be from 1 to " + std::to_string(wl::MAX_WORD_LEN) + ", not " +
                              py::repr(number).cast<std::string>());
    return static_cast<std::size_t>(n);
}

py::bytes pack(py::handle text, py::handle max_length)
{
    // The text is read before max_length is checked, so a bad text raises its own error first.
    text_arg in(text);
    std::size_t longest = max_length_arg(max_length);
    wl::result res;
    std::string packed;
    {
        py::gil_scoped_release unlocked;
        // The view points into the caller's str, bytes or buffer, which in keeps alive and held
        // throughout the released section.
        packed = wl::pack(in.view(), &res, nullptr, longest);
    }
    if (res.err)
        raise_error(res.err);
    return packed;
}

py::bytes unpack(py::handle data)
{
    packed_list in(data);
    wl::result res;
    std::vector<std::uint8_t> lines;
    {
        py::gil_scoped_release unlocked;
        lines = wl::unpack(in.bytes(), &res);
    }
    if (res.err)
        raise_error(res.err);
    // The bytes are copied into a new Python bytes object, and the vector is freed on return.
    return {reinterpret_cast<const char*>(lines.data()), lines.size()};
}

word_iterator words(py::handle data, bool as_bytes)
{
    // The list's buffer is held from here until the iterator made from it is gone.
    auto list = std::make_shared<const packed_list>(data);
    wl::words reader(list->bytes());
    return {list, reader, as_bytes};
}

std::unique_ptr<word_index> open_index(py::handle path)
{
    PyObject* encoded = nullptr;
    // FSConverter accepts str, bytes and os.PathLike and gives a new bytes reference in the file
    // system's encoding. The reference is stolen on the next line so that it is released.
    if (PyUnicode_FSConverter(path.ptr(), &encoded) == 0)
        throw py::error_already_set();
    auto name = py::reinterpret_steal<py::bytes>(encoded);
    // The caller's path object goes along so that an OSError names the file as it was given.
    return word_index::make(std::make_shared<const packed_list>(name, path));
}

// One of merge()'s lists: a path (str or os.PathLike), mapped, or a
// bytes-like object's buffer.
std::shared_ptr<const packed_list> list_of(py::handle obj)
{
    // A bytes object is data, not a path, since it has no __fspath__. Only str and path-like
    // objects name files.
    if (!PyUnicode_Check(obj.ptr()) && !PyObject_HasAttrString(obj.ptr(), "__fspath__"))
        return std::make_shared<const packed_list>(obj);
    PyObject* encoded = nullptr;
    if (PyUnicode_FSConverter(obj.ptr(), &encoded) == 0)
        throw py::error_already_set();
    auto name = py::reinterpret_steal<py::bytes>(encoded);
    return std::make_shared<const packed_list>(name, obj);
}

wl::merge_how how_of(std::string_view how)
{
    // Only these three exact spellings are accepted; any other, in any case, raises ValueError.
    if (how == "union")
        return wl::merge_how::union_of;
    if (how == "intersection")
        return wl::merge_how::intersection;
    if (how == "difference")
        return wl::merge_how::difference;
    throw py::value_error("how must be \"union\", \"intersection\" or \"difference\"");
}

[[noreturn]] void raise_merge_error(wl::error err, std::size_t list)
{
    std::string message = std::string(wl::error_text(err.kind)) + " at byte " + std::to_string(err.offset) +
                          " of list " + std::to_string(list);
    py::object e = py::reinterpret_borrow<py::object>(error_type)(message);
    e.attr("kind") = kind_name(err.kind);
    e.attr("offset") = err.offset;
    // list is the merge's number for the list that holds the fault, counted from 0 in the order
    // lists were given.
    e.attr("list") = list;
    PyErr_SetObject(error_type, e.ptr());
    throw py::error_already_set();
}

// Merges the lists, each given whole, a block of output at a time to
// write(block), which returns 0 or the errno of a failed write. Returns that
// errno; the merger tells of a fault in a list.
template <typename block_writer>
int merge_lists(wl::merger& merge, const std::vector<std::shared_ptr<const packed_list>>& lists, block_writer write)
{
    std::vector<std::uint8_t> out(1 << 16);
    std::vector<bool> given(lists.size());
    for (;;) {
        wl::merge_result step = merge.merge(out);
        // write is called on each step, even one that produced nothing. A zero size costs nothing
        // in either writer merge() passes.
        if (int err = write(out.data(), step.size); err != 0)
            return err;
        if (step.state == wl::merge_state::needs_input) {
            std::size_t list = merge.wanted();
            // Each list is handed over whole the first time it is wanted. Any later request for
            // the same list gets an empty span, since nothing of it is left to give.
            merge.give(list, given[list] ? std::span<const std::uint8_t>() : lists[list]->bytes());
            given[list] = true;
        } else if (step.state != wl::merge_state::out_full) {
            // Any state other than needing input or a full output ends the merge. Whether that end
            // was a fault is left for the caller to ask the merger.
            return 0;
        }
    }
}

// Writes size bytes to fd; 0, or the errno of the write that failed.
int write_all(int fd, const std::uint8_t* bytes, std::size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, bytes, size);
        // A write cut short by a signal is retried. A partial write advances bytes and loops for
        // the rest.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

py::object merge(const py::iterable& lists, std::string_view how, const py::object& out)
{
    std::vector<std::shared_ptr<const packed_list>> held;
    // Every list is mapped or held before merging starts, so a bad path raises before out is
    // created or emptied.
    for (py::handle list : lists)
        held.push_back(list_of(list));
    wl::merger merging(held.size(), how_of(how));
    // Without out, the merged list is gathered in memory and returned as bytes.
    if (out.is_none()) {
        std::string packed;
        {
            py::gil_scoped_release unlocked;
            // The lambda never fails, so the returned errno is always 0 and only the merger's own
            // fault is checked after.
            merge_lists(merging, held, [&](const std::uint8_t* bytes, std::size_t size) {
                packed.append(reinterpret_cast<const char*>(bytes), size);
                return 0;
            });
        }
        if (merging.err())
            raise_merge_error(merging.err(), merging.err_list());
        return py::bytes(packed);
    }
    PyObject* encoded = nullptr;
    if (PyUnicode_FSConverter(out.ptr(), &encoded) == 0)
        throw py::error_already_set();
    std::string name = py::reinterpret_steal<py::bytes>(encoded);
    int err = 0;
    {
        py::gil_scoped_release unlocked;
        // The file is created, or truncated if it exists, with mode 0666 less the process umask.
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            err = errno;
        } else {
            err = merge_lists(merging, held,
                              [&](const std::uint8_t* bytes, std::size_t size) { return write_all(fd, bytes, size); });
            // A failed close counts only when no earlier write failed, so the first error is the
            // one reported.
            if (close(fd) != 0 && err == 0)
                err = errno;
        }
    }
    // A write error is raised before any fault in a list, and in that case the file holds what was
    // written before it.
    if (err != 0) {
        errno = err;
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, out.ptr());
        throw py::error_already_set();
    }
    if (merging.err())
        raise_merge_error(merging.err(), merging.err_list());
    return py::none();
}

} // namespace

PYBIND11_MODULE(_wlpack, m)
{
    // Each docstring starts with its own signature, in Python's types.
    py::options options;
    // pybind11's generated signature lines are turned off, because each docstring below begins
    // with its own signature in Python's types.
    options.disable_function_signatures();

    m.doc() = R"(Pack word lists into the front-coded packed word-list format, unpack them,
and look words up in them without unpacking.

Each word (1 to 8 bytes by default, up to 255 when packed with max_length)
is stored as the number of leading bytes it shares with the word before it
(at most 8), then the bytes that differ, then a zero byte. Every reader takes
words of every length up to 255. A list packed with max_length above 8 holds
entries longer than 9 bytes, which a reader held to 8-byte words can't take;
without it, the list is what it always was.

Text given as str is encoded as UTF-8; words come back as str (UTF-8, with
surrogateescape for a word that is not UTF-8, so that it encodes back to the
same bytes) or as bytes on request. A bad list raises wlpack.Error.

    >>> import wlpack
    >>> packed = wlpack.pack("ab\nabc\nb\n")
    >>> index = wlpack.Index(packed)
    >>> "abc" in index, len(index), list(index.prefix("ab"))
    (True, 3, ['ab', 'abc'])
)";
    // WL_VERSION comes from the library's header, so the module reports the version it was built
    // against.
    m.attr("__version__") = WL_VERSION;

    // Based on ValueError, so code that catches ValueError also catches a bad list.
    error_type = PyErr_NewExceptionWithDoc("wlpack.Error",
                                           R"(A packed word list that cannot be read (a ValueError).

kind: what is wrong, the name of the library's wl::errc value:
    "empty_entry", "count_beyond_previous", "entry_too_long",
    "word_too_long", "not_a_word_byte", "out_of_order" (an index's list
    not in bytewise order), "out_of_memory" or "too_large".
offset: the byte of the list where the bad entry begins (for
    "out_of_order", the first entry whose word comes before the one it
    follows).
list: for merge(), the number of the list that holds the fault, from 0.)",
                                           PyExc_ValueError, nullptr);
    if (error_type == nullptr)
        throw py::error_already_set();
    // The module attribute takes a reference of its own, while error_type keeps the one from its
    // creation for raise_error and raise_merge_error.
    m.attr("Error") = py::reinterpret_borrow<py::object>(error_type);

    // max_length is keyword-only, and its default is the library's DEFAULT_MAX_LENGTH;
    // max_length_arg checks any other value.
    m.def("pack", &pack, py::arg("text"), py::kw_only(), py::arg("max_length") = wl::DEFAULT_MAX_LENGTH,
          R"(pack(text: str | bytes-like, *, max_length: int = 8) -> bytes

Packs text: a str (encoded as UTF-8) or any bytes-like object, its words
separated by whitespace. Words longer than max_length bytes (1 to 255; a
ValueError outside), words holding a zero byte and words beginning with a
byte 1 to 8 are left out; a byte 26 ends the text. A count of shared bytes
says at most 8, so a longer word shares at most its first 8 bytes with the
one before it. With max_length above 8 the list may hold entries longer
than 9 bytes, which a reader held to 8-byte words can't take.)");
    m.def("unpack", &unpack, py::arg("data"),
          R"(unpack(data: bytes-like) -> bytes

The words of a packed list, each followed by a line feed. A cut-off last
entry is dropped; a bad entry raises wlpack.Error.)");
    m.def("words", &words, py::arg("data"), py::kw_only(), py::arg("as_bytes") = false,
          R"(words(data: bytes-like, *, as_bytes: bool = False) -> WordIterator

An iterator over the words of a packed list, read in place: str, or bytes
with as_bytes=True. It keeps data's buffer. The words before a bad entry
come out, then wlpack.Error is raised; a cut-off last entry is dropped.)");

    m.def(
        "merge", &merge, py::arg("lists"), py::kw_only(), py::arg("how") = "union", py::arg("out") = py::none(),
        R"(merge(lists: Iterable[bytes-like | str | os.PathLike], *, how: str = "union", out: str | os.PathLike | None = None) -> bytes | None

Merges packed lists in bytewise order (as `LC_ALL=C sort` puts them; a word
may repeat) into one packed list of distinct words, in one pass: how is
"union" (every word of any list), "intersection" (the words found in every
list) or "difference" (the words of the first list found in none of the
others). Each list is a bytes-like object or the path of a file, mapped
read-only. Returns the packed list, or with out, writes it to the file at
out (created or emptied) and returns None. A list out of order, or holding
a bad entry, raises wlpack.Error whose list is the list's number, from 0;
a file written to out then holds the words merged before it.)");

    // __iter__ returns the same object, so an iterator used in a for loop continues from where it
    // was.
    py::class_<word_iterator>(m, "WordIterator", "An iterator over words of a packed list, as str or as bytes.")
        .def(
            "__iter__", [](py::object self) { return self; }, "__iter__(self) -> WordIterator\n\nItself.")
        .def("__next__", &word_iterator::next,
             "__next__(self) -> str | bytes\n\nThe next word; wlpack.Error at a bad entry.");

    // Index(data) builds through word_index::make, so a bad list raises wlpack.Error from the
    // constructor.
    py::class_<word_index>(m, "Index", R"(Index(data: bytes-like)

An index over a packed list in bytewise order (as `LC_ALL=C sort` puts
it; a word may repeat), answering without unpacking. data is not copied:
the index holds its buffer, whose bytes must not change while it lives.
A list out of order or holding a bad entry raises wlpack.Error.

Questions are str (encoded as UTF-8, surrogate escapes back to their
bytes) or bytes-like.)")
        .def(py::init([](py::handle data) { return word_index::make(std::make_shared<const packed_list>(data)); }),
             py::arg("data"))
        .def_static("open", &open_index, py::arg("path"),
                    R"(open(path: str | bytes | os.PathLike) -> Index

An index over the packed list in the file at path, mapped read-only; the
mapping lives as long as the index and its iterators, and the file may be
removed once opened. The file must not be changed while mapped.)")
        .def("__contains__", &word_index::contains, py::arg("word"),
             "__contains__(self, word: str | bytes-like) -> bool\n\nTrue when word is one of the words.")
        .def("__len__", &word_index::size, "__len__(self) -> int\n\nThe number of words.")
        .def("__iter__", &word_index::all_words, "__iter__(self) -> WordIterator\n\nEvery word in order, as str.")
        .def("count_prefix", &word_index::count_prefix, py::arg("prefix"),
             "count_prefix(self, prefix: str | bytes-like) -> int\n\nThe number of words that begin with prefix.")
        .def("prefix", &word_index::prefix, py::arg("prefix"), py::kw_only(), py::arg("as_bytes") = false,
             R"(prefix(self, prefix: str | bytes-like, *, as_bytes: bool = False) -> WordIterator

The words that begin with prefix, in order (every word for an empty one),
as str or as bytes.)")
        .def("lower_bound", &word_index::lower_bound, py::arg("word"),
             R"(lower_bound(self, word: str | bytes-like) -> int

The number of the first word not less than word, counted from 0: the
number of words less than it, len(self) when none is.)")
        .def("contains_many", &word_index::contains_many, py::arg("words"),
             R"(contains_many(self, words: Iterable[str | bytes-like]) -> list[bool]

Whether each of words is one of the words, in the same order: answers a
batch faster than `in` one at a time, and without the GIL.)")
        .def("__getitem__", &word_index::item, py::arg("key"),
             R"(__getitem__(self, key: int | slice) -> str | list[str]

The word numbered key, counted from 0 (negative: from the end), or the
words of a slice as a list.)")
        .def_property_readonly("truncated", &word_index::truncated,
                               "The number of bytes of a cut-off last entry, which holds no word; 0 for a whole list.")
        .def(
            "__eq__",
            [](const word_index& self, py::handle other) -> py::object {
                // NotImplemented lets Python try the other operand's __eq__, and then fall back to
                // comparing identity.
                if (!py::isinstance<word_index>(other))
                    return py::reinterpret_borrow<py::object>(Py_NotImplemented);
                // The comparison reads both lists word by word. Two indexes over different bytes
                // are equal when their words match in the same order.
                return py::bool_(self.equals(other.cast<const word_index&>()));
            },
            py::arg("other"),
            "__eq__(self, other: object) -> bool\n\nEqual to an Index of the same words in the same order.")
        .def_property_readonly("closed", &word_index::closed, "True once close() was called.")
        .def("close", &word_index::close,
             R"(close(self) -> None

Lets go of the list: a mapped file is unmapped once no iterator made
before reads it. Any later use of the index raises ValueError.)")
        .def(
            "__enter__", [](py::object self) { return self; }, "__enter__(self) -> Index\n\nItself.")
        .def(
            "__exit__", [](word_index& self, const py::args&) { self.close(); },
            "__exit__(self, *args: object) -> None\n\nCloses the index.")
        .def(py::pickle([](const word_index& self) { return py::make_tuple(self.packed()); },
                        [](const py::tuple& state) {
                            // The state is a one-item tuple holding the packed bytes that packed()
                            // gives. A mapped index pickles as a copy of its file's bytes.
                            if (state.size() != 1)
                                throw py::value_error("not the state of a wlpack.Index");
                            // Unpickling indexes the bytes again through make, so it is checked
                            // just as Index(data) is.
                            return word_index::make(std::make_shared<const packed_list>(state[0]));
                        }))
        .def("__repr__", [](const word_index& self) {
            // closed is tested first, because size() on a closed index raises ValueError.
            if (self.closed())
                return std::string("<wlpack.Index (closed)>");
            return "<wlpack.Index of " + std::to_string(self.size()) + " words>";
        });

    // Their public home is the package.
    for (const char* name : {"pack", "unpack", "words", "merge", "WordIterator", "Index"})
        m.attr(name).attr("__module__") = "wlpack";
}
