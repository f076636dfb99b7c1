// Reference-counted base objects shared by every part of the core.
//
// Every value the core stores in a node field is an `Object`: nodes, sorts,
// symbol strings, second-order symbol variables, and "foreign" objects (values
// that belong to an embedding host, such as a Python object passed where the
// core expects a node). The reference count can be handed over to a host
// object: once `set_self_py` has been called, increments and decrements go to
// the host through the hooks in `HostHooks`, so that the host object and the
// C++ object share one lifetime and one identity.
//
// A host whose objects may only be touched under a lock (Python's GIL) lets
// its other threads run while a thread does work that touches nothing of
// the host's: see `HostReleased` below.
#pragma once

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv {

enum class ObjType : uint8_t { Node, Sort, Str, SymVar, Foreign };

// Texts the core shows whose form belongs to the embedding host. The core has
// a neutral text for each, used when no host is installed or the host has
// none; a host gives its own through `HostHooks::present`.
enum class Shown : uint8_t {
    ClassText,  // a value's class as messages show it (neutral: its plain name)
    ClassName,  // the plain name of an instance's class
    QualName,   // the qualified name of an instance's class
    VarKind,    // a built-in variable kind, `detail` 0, 1 or 2 (neutral: INDIVIDUAL, ...)
};

class Object;
struct HostHooks;
HostHooks &host_hooks();

class Object {
public:
    explicit Object(ObjType t, bool host_class = false) noexcept : otype(t), host_class(host_class) {}
    Object(const Object &) = delete;
    Object &operator=(const Object &) = delete;
    virtual ~Object();

    void inc_ref() const noexcept;
    // Returns true when the last C++ reference is gone and the object must
    // be deleted.
    bool dec_ref() const noexcept;
    // Drops a reference when that cannot destroy the object; returns false
    // (and changes nothing) otherwise.
    bool dec_ref_if_shared() const noexcept;
    void *self_py() const noexcept {
        uintptr_t v = state_.load(std::memory_order_relaxed);
        return (v & 1) ? nullptr : reinterpret_cast<void *>(v);
    }
    void set_self_py(void *host) noexcept;
    size_t ref_count() const noexcept {
        uintptr_t v = state_.load(std::memory_order_relaxed);
        return (v & 1) ? size_t(v >> 1) : 0;
    }

    const ObjType otype;
    // Built as an instance of a caller's subclass (which may define its own
    // equality, hash or representation).
    const bool host_class;

private:
    friend void release(const Object *o) noexcept;
    // Odd: (count << 1) | 1 while owned by C++. Even: the host object. Once
    // the last reference is gone and the object waits for deletion, the next
    // object waiting (see `release`).
    mutable std::atomic<uintptr_t> state_{1};
};

// Releases an object reference. Destruction of long chains never recurses:
// a release that happens while another one is in progress (a destructor
// dropping its children) is queued, and the outermost release drains the
// queue iteratively.
void release(const Object *o) noexcept;

template <typename T> class Ref {
public:
    Ref() noexcept = default;
    Ref(T *p) noexcept : p_(p) { if (p_) p_->inc_ref(); }
    Ref(const Ref &r) noexcept : p_(r.p_) { if (p_) p_->inc_ref(); }
    Ref(Ref &&r) noexcept : p_(r.p_) { r.p_ = nullptr; }
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U *, T *>>>
    Ref(const Ref<U> &r) noexcept : p_(r.get()) { if (p_) p_->inc_ref(); }
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U *, T *>>>
    Ref(Ref<U> &&r) noexcept : p_(r.release_ptr()) {}
    ~Ref() { if (p_) release(p_); }

    Ref &operator=(const Ref &r) noexcept {
        if (r.p_) r.p_->inc_ref();
        T *old = p_;
        p_ = r.p_;
        if (old) release(old);
        return *this;
    }
    Ref &operator=(Ref &&r) noexcept {
        if (this != &r) {
            T *old = p_;
            p_ = r.p_;
            r.p_ = nullptr;
            if (old) release(old);
        }
        return *this;
    }
    void reset() noexcept { T *old = p_; p_ = nullptr; if (old) release(old); }
    T *release_ptr() noexcept { T *p = p_; p_ = nullptr; return p; }

    T *get() const noexcept { return p_; }
    T *operator->() const noexcept { return p_; }
    T &operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    bool operator==(const Ref &o) const noexcept { return p_ == o.p_; }

private:
    T *p_ = nullptr;
};

using ObjRef = Ref<Object>;

// Hooks installed by an embedding host. All are optional for C++-only use.
struct HostHooks {
    void (*inc_ref)(void *host) noexcept = nullptr;
    void (*dec_ref)(void *host) noexcept = nullptr;
    // Drops a host reference only when others remain; false otherwise.
    bool (*dec_ref_if_shared)(void *host) noexcept = nullptr;
    // The host's form of a text the core shows (see `Shown`): true with the
    // text in `out`, false to keep the core's neutral text.
    bool (*present)(Shown what, const Object *obj, int detail, std::string &out) = nullptr;
    // Calls the host class of `obj` with the keywords `variable` and `body`.
    ObjRef (*rebuild_quantifier)(const Object *obj, const ObjRef &variable, const ObjRef &body) = nullptr;
    // Reads an attribute of the host object of `obj` (an instance of a
    // caller's subclass may carry attributes of its own). Returns false when
    // the attribute is absent; other failures throw.
    bool (*get_attr)(const Object *obj, const char *name, ObjRef &out) = nullptr;
    // The host's representation of a text that is not plain ASCII.
    void (*text_repr)(const std::string &text, std::string &out) = nullptr;
    // For an instance of a caller's subclass: which of equality
    // (`kOwnEquality`), hashing (`kOwnHash`) and representation (`kOwnRepr`)
    // its class defines itself, in place of ours; and the host's hash,
    // equality and representation, used for those.
    int (*overrides)(const Object *obj) = nullptr;
    uint64_t (*host_hash)(const Object *obj) = nullptr;
    bool (*host_equal)(const Object *a, const Object *b) = nullptr;
    void (*host_repr)(const Object *obj, std::string &out) = nullptr;
    // Asked every few milliseconds by long loops (see core/interrupt.h):
    // throws the host's error when the user asked to stop. Always called
    // with the host held (see `HostReleased`).
    void (*check_interrupt)() = nullptr;
    // Releases the host's lock on this thread, so that its other threads
    // run, and takes it back (`HostReleased`, `HostRetaken`); `scope` is
    // true where a `HostReleased` scope starts, false where a `HostRetaken`
    // inside one ends. `release_host` tells whether `check_interrupt` has
    // anything to ask on this thread while the lock is released (a host
    // answers Ctrl-C on one thread only). Without them nothing is released
    // and `check_interrupt` is asked as anywhere else.
    bool (*release_host)(bool scope) noexcept = nullptr;
    void (*reacquire_host)() noexcept = nullptr;
    // While the lock is released on a thread where the host asks: whether
    // there is anything to ask (a signal arrived), read without the lock.
    // Without it the host is asked every few milliseconds.
    bool (*interrupt_pending)() noexcept = nullptr;
    // Lets the host's other threads run for a moment, the lock held before
    // and after (`HostYields`), and the time in seconds a thread may hold
    // the lock before it does so.
    void (*yield_host)() noexcept = nullptr;
    double (*yield_interval)() noexcept = nullptr;
};
enum : int { kOwnEquality = 1, kOwnHash = 2, kOwnRepr = 4 };
HostHooks &host_hooks();

// Lets the host's other threads run for the lifetime of the object (the
// host's lock released on this thread, through `HostHooks::release_host`).
// The code in its scope must touch nothing the host shares: no reference
// count of any core value (a value with a host object counts through the
// host), no value of the host's (`Foreign`, a caller's subclass), no host
// hook, no text the host presents. Work on data of its own (the engine's
// term bank and memory) qualifies; building or dropping core nodes does not.
// `poll_interrupt` keeps working: on a thread where the host answers Ctrl-C
// it takes the lock back for the moment of each question. An exception
// leaving the scope finds the lock held again. Scopes nest (an inner one
// does nothing); without hooks (C++ alone) only the rule is kept, checked by
// assertions in the reference counts.
class HostReleased {
public:
    HostReleased() noexcept;
    ~HostReleased();
    HostReleased(const HostReleased &) = delete;
    HostReleased &operator=(const HostReleased &) = delete;

private:
    bool released_;
};

// Inside a `HostReleased` scope: holds the host's lock again for the
// lifetime of the object, released again at its end (nothing outside one).
class HostRetaken {
public:
    HostRetaken() noexcept;
    ~HostRetaken();
    HostRetaken(const HostRetaken &) = delete;
    HostRetaken &operator=(const HostRetaken &) = delete;

private:
    bool retaken_;
};

// Lets the host's other threads run now and then during a long call that
// holds the host's lock, as the host itself does between its own steps: for
// the lifetime of the object, `poll_interrupt` on this thread lets go of the
// lock for a moment (`HostHooks::yield_host`) once the host's interval has
// passed since it last did. Other threads then run any code of the host's,
// so the call must hold its own references to every host value it reads,
// keep its state per call (not in shared objects) and be at no point
// between its polls where shared data of the core is half changed. Scopes
// nest; inside a `HostReleased` scope nothing yields (the lock is not
// held), and a `HostYieldsPaused` scope turns yielding off for its lifetime,
// also in the scopes opened inside it (a step that must not be seen half
// done, such as numbering Skolem symbols from the process-wide counters).
class HostYields {
public:
    HostYields() noexcept;
    ~HostYields();
    HostYields(const HostYields &) = delete;
    HostYields &operator=(const HostYields &) = delete;
};

// `f()` inside a `HostYields` scope, and its result.
template <typename F> decltype(auto) yielding(F &&f) {
    HostYields yields;
    return f();
}

class HostYieldsPaused {
public:
    HostYieldsPaused() noexcept;
    ~HostYieldsPaused();
    HostYieldsPaused(const HostYieldsPaused &) = delete;
    HostYieldsPaused &operator=(const HostYieldsPaused &) = delete;
};

// Whether this thread is inside a `HostReleased` scope (and not retaken).
bool host_released() noexcept;
// Whether the host wants `check_interrupt` asked on this thread meanwhile.
bool host_asks_while_released() noexcept;


template <typename T> Ref<T> adopt(T *p) { return Ref<T>(p); }

// A text value (symbol names, constant names) stored in a node field.
class Str final : public Object {
public:
    explicit Str(std::string s) : Object(ObjType::Str), value(std::move(s)) {}
    const std::string value;
};
Ref<Str> make_str(std::string s);

// A value owned by the host that the core stores without understanding it.
// Equality, hashing and text forms are the host's own; the core calls them
// through this interface.
class Foreign : public Object {
public:
    Foreign() : Object(ObjType::Foreign) {}
    virtual uint64_t hash() const = 0;
    // `self == other`; `equals_from_left` asks `left == self`, so that the
    // host sees the operands in the order of the comparison being made.
    virtual bool equals(const Object &other) const = 0;
    virtual bool equals_from_left(const Object &left) const { return equals(left); }
    virtual std::string repr() const = 0;
    virtual std::string str() const = 0;
    virtual std::string class_text() const = 0;
    virtual std::string class_name() const = 0;
    virtual bool truthy() const = 0;
    virtual bool is_none() const = 0;
    // 0, 1, 2 when the value is the host's form of a built-in variable kind.
    virtual int as_var_kind() const { return -1; }
    // True for the host's text values (also of a text subclass).
    virtual bool is_text() const { return false; }
    // True, with its characters (UTF-8), for a host text (also of a text
    // subclass) that has them, read without calling anything of the host.
    virtual bool as_text(std::string &) const { return false; }
    // True, with the value, for a host integer that fits in 64 bits.
    virtual bool as_int64(int64_t &) const { return false; }
    // Attribute access; an absent attribute gives a null reference.
    virtual bool has_attr(const char *name) const = 0;
    virtual ObjRef get_attr(const char *name) const = 0;
    // The elements of a host collection (used for a `_free_vars` attribute).
    virtual std::vector<ObjRef> items() const = 0;
    // Rebuilds a second-order quantifier of a host class:
    // `type(self)(variable=..., body=...)`.
    virtual ObjRef rebuild_quantifier(const ObjRef &variable, const ObjRef &body) const = 0;
};

// A value class of the core that the host shows as an object of its own (a
// literal, a clause, a world, a prefix, a derivation node, ...). Such a
// value is true, is not None, has no attributes the core reads and no
// elements, unless its class says otherwise, and is never a quantifier.
class NativeValue : public Foreign {
public:
    bool truthy() const override { return true; }
    bool is_none() const override { return false; }
    bool has_attr(const char *) const override { return false; }
    ObjRef get_attr(const char *) const override { return {}; }
    std::vector<ObjRef> items() const override { return {}; }
    // Refuses: TypeError("<noun()> is not a quantifier").
    ObjRef rebuild_quantifier(const ObjRef &, const ObjRef &) const override;

protected:
    // The value as that message names it: "a World", "a prefix symbol", ...
    virtual std::string noun() const = 0;
};

// ---- errors ----------------------------------------------------------------------
//
// Every failure the core reports is an `Error`: a code saying what kind of
// failure it is, the whole message (which may hold any byte, NUL included)
// and, for a sort clash, the two sorts. An embedding host maps the code to
// its own exceptions in one place; the named subclasses below are what C++
// callers throw and catch.
enum class ErrorCode : uint8_t {
    InvalidFormula,  // a malformed term or formula
    Unification,     // two terms or atoms do not unify
    SortMismatch,    // a unification or substitution fails on sorts
    Type,            // a value of the wrong type
    Value,           // a value of the right type but out of range
    Attribute,       // an attribute that cannot be read or changed
    Overflow,        // an integer result beyond 64 bits
    Recursion,       // a structure too deep (or cyclic) to walk
    Assertion,       // a failed internal consistency check
    Host,            // the host's own error, already set by the host
    Memory,          // a result counted in advance that cannot fit in memory
};

class Error : public std::exception {
public:
    Error(ErrorCode code_, std::string message, ObjRef expected_ = {}, ObjRef actual_ = {})
        : code(code_), expected(std::move(expected_)), actual(std::move(actual_)), message_(std::move(message)) {}
    // The message up to its first NUL; `message()` has all of it.
    const char *what() const noexcept override { return message_.c_str(); }
    const std::string &message() const noexcept { return message_; }

    const ErrorCode code;
    // For `SortMismatch`: the expected and the actual sort.
    const ObjRef expected, actual;

private:
    std::string message_;
};

struct InvalidFormulaError : Error {
    explicit InvalidFormulaError(std::string m) : Error(ErrorCode::InvalidFormula, std::move(m)) {}
};
struct UnificationError : Error {
    explicit UnificationError(std::string m) : Error(ErrorCode::Unification, std::move(m)) {}

protected:
    UnificationError(ErrorCode c, std::string m, ObjRef e, ObjRef a)
        : Error(c, std::move(m), std::move(e), std::move(a)) {}
};
struct SortMismatchError : UnificationError {
    SortMismatchError(std::string m, ObjRef e, ObjRef a)
        : UnificationError(ErrorCode::SortMismatch, std::move(m), std::move(e), std::move(a)) {}
};
// A host error (e.g. a Python exception) that is already set; the core only
// unwinds through it.
struct HostError : Error {
    HostError() : Error(ErrorCode::Host, "host error") {}
};
struct AttributeError : Error {
    explicit AttributeError(std::string m) : Error(ErrorCode::Attribute, std::move(m)) {}
};
struct TypeError : Error {
    explicit TypeError(std::string m) : Error(ErrorCode::Type, std::move(m)) {}
};
struct ValueError : Error {
    explicit ValueError(std::string m) : Error(ErrorCode::Value, std::move(m)) {}
};
// An integer result that does not fit in 64 bits.
struct OverflowError : Error {
    explicit OverflowError(std::string m) : Error(ErrorCode::Overflow, std::move(m)) {}
};
// A structure too deep, or cyclic, to walk.
struct RecursionError : Error {
    explicit RecursionError(std::string m) : Error(ErrorCode::Recursion, std::move(m)) {}
};

// A result that would not fit in memory, refused before it is built, or
// while it is built when its size cannot be known first (the message names
// the step and the size counted).
struct MemoryError : Error {
    explicit MemoryError(std::string m) : Error(ErrorCode::Memory, std::move(m)) {}
};

// Hash mixing used for every stored hash.
inline uint64_t hash_mix(uint64_t h, uint64_t v) noexcept {
    v *= 0x9E3779B97F4A7C15ull;
    v ^= v >> 29;
    h ^= v + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
    return h;
}
uint64_t hash_string(const std::string &s) noexcept;

// Generic operations on any stored value.
// Which of `kOwnEquality`, `kOwnHash`, `kOwnRepr` the class of an instance
// of a caller's subclass defines itself; 0 for everything else.
int own_protocol_of_host_class(const Object *o);
inline int own_protocol(const Object *o) { return (o && o->host_class) ? own_protocol_of_host_class(o) : 0; }
uint64_t obj_hash(const Object *o);
bool obj_equal(const Object *a, const Object *b);
void obj_repr(const Object *o, std::string &out);
std::string obj_repr(const Object *o);
std::string obj_str(const Object *o);      // the host's str()
std::string obj_class_text(const Object *o);  // the class as messages show it
std::string obj_class_name(const Object *o);  // "Name"

// A text of the host (see `Shown`), or `neutral` when the host has none.
std::string host_text(Shown what, const Object *obj, std::string_view neutral, int detail = 0);

// ---- values kept for the life of the process --------------------------------------
//
// A few values are built once and shared by every caller (the built-in
// sorts, the falsum and verum atoms). Each lives in a `ProcessValue`: built
// on first use, dropped by `release_process_values()` (which an embedding
// host calls when it shuts down, so that no host object outlives it), and
// built again should anything ask for it afterwards.
class ProcessValue {
public:
    explicit ProcessValue(ObjRef (*make)());
    ProcessValue(const ProcessValue &) = delete;
    ProcessValue &operator=(const ProcessValue &) = delete;
    const ObjRef &get();
    void release() noexcept;

private:
    ObjRef (*make_)();
    ObjRef value_;
};
void release_process_values() noexcept;

}  // namespace orv
