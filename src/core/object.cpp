#include "core/object.h"
#include "core/ast.h"
#include "core/sorts.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orv {

HostHooks &host_hooks() {
    static HostHooks hooks;
    return hooks;
}

Object::~Object() = default;

namespace {
// This thread's part in the host's lock (see `HostReleased`).
struct HostLock {
    bool released;  // inside a HostReleased scope, not retaken
    bool asks;      // check_interrupt still asks meanwhile
};
thread_local constinit HostLock t_host{};
}  // namespace

bool host_released() noexcept { return t_host.released; }
bool host_asks_while_released() noexcept { return t_host.asks; }

HostReleased::HostReleased() noexcept : released_(!t_host.released) {
    if (!released_)
        return;
    auto release = host_hooks().release_host;
    t_host.asks = release ? release(true) : true;
    t_host.released = true;
}

HostReleased::~HostReleased() {
    if (!released_)
        return;
    t_host.released = false;
    if (auto reacquire = host_hooks().reacquire_host)
        reacquire();
}

HostRetaken::HostRetaken() noexcept : retaken_(t_host.released) {
    if (!retaken_)
        return;
    t_host.released = false;
    if (auto reacquire = host_hooks().reacquire_host)
        reacquire();
}

HostRetaken::~HostRetaken() {
    if (!retaken_)
        return;
    auto release = host_hooks().release_host;
    t_host.asks = release ? release(false) : true;
    t_host.released = true;
}

ObjRef NativeValue::rebuild_quantifier(const ObjRef &, const ObjRef &) const {
    throw TypeError(noun() + " is not a quantifier");
}

void Object::inc_ref() const noexcept {
    assert(!host_released() && "a reference count changed while the host was released");
    uintptr_t v = state_.load(std::memory_order_relaxed);
    while (true) {
        if (v & 1) {
            if (!state_.compare_exchange_weak(v, v + 2, std::memory_order_relaxed))
                continue;
        } else {
            host_hooks().inc_ref(reinterpret_cast<void *>(v));
        }
        return;
    }
}

bool Object::dec_ref() const noexcept {
    assert(!host_released() && "a reference count changed while the host was released");
    uintptr_t v = state_.load(std::memory_order_relaxed);
    while (true) {
        if (v & 1) {
            if (v == 1) {
                std::fprintf(stderr, "orvanta: reference count underflow\n");
                std::abort();
            }
            if (!state_.compare_exchange_weak(v, v - 2, std::memory_order_acq_rel))
                continue;
            return v == 3;
        }
        host_hooks().dec_ref(reinterpret_cast<void *>(v));
        return false;
    }
}

bool Object::dec_ref_if_shared() const noexcept {
    assert(!host_released() && "a reference count changed while the host was released");
    uintptr_t v = state_.load(std::memory_order_relaxed);
    while (true) {
        if (v & 1) {
            if (v <= 3)
                return false;
            if (state_.compare_exchange_weak(v, v - 2, std::memory_order_acq_rel))
                return true;
            continue;
        }
        auto fast = host_hooks().dec_ref_if_shared;
        return fast && fast(reinterpret_cast<void *>(v));
    }
}

void Object::set_self_py(void *host) noexcept {
    uintptr_t v = state_.load(std::memory_order_relaxed);
    if (!(v & 1)) {
        std::fprintf(stderr, "orvanta: object already owned by the host\n");
        std::abort();
    }
    // Existing C++ references become host references.
    for (uintptr_t n = v >> 1; n > 0; --n)
        host_hooks().inc_ref(host);
    state_.store(reinterpret_cast<uintptr_t>(host), std::memory_order_relaxed);
}

namespace {
// The objects of this thread whose last reference was dropped, waiting to be
// deleted. Plain data needing no exit handler for the thread (registering
// one takes memory, which may be gone by the first release): a few places
// inline, a buffer from the heap while more are waiting, returned when the
// queue is drained.
struct ReleaseQueue {
    static constexpr size_t kInline = 64;
    const Object *inline_items[kInline];
    const Object **items;  // `inline_items` or the heap buffer; null before first use
    size_t size, capacity;
    // Objects that found no room (memory ran out), linked through their
    // reference field, which nothing reads any more.
    const Object *overflow;
    bool draining;
};
thread_local ReleaseQueue g_queue{};

// Queues `o`, whose last reference is being dropped; false when there is no
// room and no memory for more.
bool enqueue(ReleaseQueue &q, const Object *o) noexcept {
    if (!q.items) {
        q.items = q.inline_items;
        q.capacity = ReleaseQueue::kInline;
    }
    if (q.size == q.capacity) {
        const size_t capacity = 2 * q.capacity;
        void *grown = q.items == q.inline_items ? std::malloc(capacity * sizeof(const Object *))
                                                 : std::realloc(q.items, capacity * sizeof(const Object *));
        if (!grown)
            return false;
        if (q.items == q.inline_items)
            std::memcpy(grown, q.inline_items, sizeof q.inline_items);
        q.items = static_cast<const Object **>(grown);
        q.capacity = capacity;
    }
    q.items[q.size++] = o;
    return true;
}
}  // namespace

void release(const Object *o) noexcept {
    if (!o || o->dec_ref_if_shared())
        return;
    ReleaseQueue &q = g_queue;
    if (!enqueue(q, o)) {
        // No memory left (a search that ran out of it unwinds through here).
        if (o->state_.load(std::memory_order_relaxed) == 3) {
            // Counted here: it waits in the overflow list.
            o->state_.store(reinterpret_cast<uintptr_t>(q.overflow), std::memory_order_relaxed);
            q.overflow = o;
        } else {
            // The host's object: its last reference is dropped at once (the
            // host deletes it, and its children come back here).
            o->dec_ref();
        }
    }
    if (q.draining)
        return;  // the outer release drops it
    q.draining = true;
    // Dropping a reference may destroy an object whose destructor releases
    // its children; those land in the queue instead of recursing.
    while (true) {
        if (q.size > 0) {
            const Object *p = q.items[--q.size];
            if (p->dec_ref())
                delete p;
        } else if (const Object *p = q.overflow) {
            q.overflow = reinterpret_cast<const Object *>(p->state_.load(std::memory_order_relaxed));
            delete p;
        } else {
            break;
        }
    }
    if (q.items != q.inline_items) {
        std::free(q.items);
        q.items = q.inline_items;
        q.capacity = ReleaseQueue::kInline;
    }
    q.draining = false;
}

Ref<Str> make_str(std::string s) { return Ref<Str>(new Str(std::move(s))); }

uint64_t hash_string(const std::string &s) noexcept {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// What a caller's subclass instance defines itself (0 for our own classes).
int own_protocol_of_host_class(const Object *o) {
    if (o->otype == ObjType::Node && static_cast<const Node *>(o)->klass && host_hooks().overrides)
        return host_hooks().overrides(o);
    return 0;
}

uint64_t obj_hash(const Object *o) {
    assert(!host_released() && "a value hashed while the host was released");
    if (!o)
        return 0x51ED270B27ull;
    switch (o->otype) {
    case ObjType::Node:
        if (own_protocol(o) & kOwnHash)
            return host_hooks().host_hash(o);
        return static_cast<const Node *>(o)->hash();
    case ObjType::Sort: return static_cast<const Sort *>(o)->hash();
    case ObjType::Str: return hash_string(static_cast<const Str *>(o)->value);
    case ObjType::SymVar: return static_cast<const SymVar *>(o)->hash();
    case ObjType::Foreign: return static_cast<const Foreign *>(o)->hash();
    }
    return 0;
}

bool obj_equal(const Object *a, const Object *b) {
    assert(!host_released() && "values compared while the host was released");
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    if (a->otype == ObjType::Foreign)
        return static_cast<const Foreign *>(a)->equals(*b);
    if (b->otype == ObjType::Foreign)
        return static_cast<const Foreign *>(b)->equals_from_left(*a);
    if ((own_protocol(a) | own_protocol(b)) & kOwnEquality)
        return host_hooks().host_equal(a, b);
    if (a->otype != b->otype)
        return false;
    switch (a->otype) {
    case ObjType::Node:
        return node_equal(static_cast<const Node *>(a), static_cast<const Node *>(b));
    case ObjType::Sort:
        return static_cast<const Sort *>(a)->equals(*static_cast<const Sort *>(b));
    case ObjType::Str:
        return static_cast<const Str *>(a)->value == static_cast<const Str *>(b)->value;
    case ObjType::SymVar: {
        auto *x = static_cast<const SymVar *>(a), *y = static_cast<const SymVar *>(b);
        return x->kind == y->kind && x->name == y->name && x->index == y->index && x->arity == y->arity;
    }
    default: return false;
    }
}

void append_quoted(std::string &out, const std::string &s);

void obj_repr(const Object *o, std::string &out) {
    if (!o) {
        out += "None";
        return;
    }
    switch (o->otype) {
    case ObjType::Node:
        if (own_protocol(o) & kOwnRepr)
            host_hooks().host_repr(o, out);
        else
            out += node_repr(static_cast<const Node *>(o));
        return;
    case ObjType::Sort: out += static_cast<const Sort *>(o)->repr(); return;
    case ObjType::Str: append_quoted(out, static_cast<const Str *>(o)->value); return;
    case ObjType::SymVar: out += static_cast<const SymVar *>(o)->repr(); return;
    case ObjType::Foreign: out += static_cast<const Foreign *>(o)->repr(); return;
    }
}

std::string obj_repr(const Object *o) {
    std::string s;
    obj_repr(o, s);
    return s;
}

std::string obj_str(const Object *o) {
    if (!o)
        return "None";
    switch (o->otype) {
    case ObjType::Str: return static_cast<const Str *>(o)->value;
    case ObjType::Sort: return static_cast<const Sort *>(o)->str();
    case ObjType::SymVar: return static_cast<const SymVar *>(o)->name;
    case ObjType::Foreign: return static_cast<const Foreign *>(o)->str();
    case ObjType::Node: return obj_repr(o);
    }
    return {};
}

static const char *sort_class_name(const Sort *s) {
    switch (s->kind) {
    case Sort::Kind::Primitive: return "PrimitiveSort";
    case Sort::Kind::Parameterized: return "ParameterizedSort";
    case Sort::Kind::Function: return "FunctionSort";
    }
    return "Sort";
}

std::string host_text(Shown what, const Object *obj, std::string_view neutral, int detail) {
    assert(!host_released() && "a host text asked for while the host was released");
    std::string out;
    if (host_hooks().present && host_hooks().present(what, obj, detail, out))
        return out;
    return std::string(neutral);
}

std::string obj_class_text(const Object *o) {
    if (!o)
        return host_text(Shown::ClassText, nullptr, "null");
    switch (o->otype) {
    case ObjType::Node: return node_class_text(static_cast<const Node *>(o));
    case ObjType::Foreign: return static_cast<const Foreign *>(o)->class_text();
    default: return host_text(Shown::ClassText, o, obj_class_name(o));
    }
}

std::string obj_class_name(const Object *o) {
    if (!o)
        return host_text(Shown::ClassName, nullptr, "null");
    switch (o->otype) {
    case ObjType::Node: return node_class_name(static_cast<const Node *>(o));
    case ObjType::Sort: return sort_class_name(static_cast<const Sort *>(o));
    case ObjType::Str: return host_text(Shown::ClassName, o, "Str");
    case ObjType::SymVar:
        return static_cast<const SymVar *>(o)->kind == SymVar::Kind::Predicate ? "PredicateVariable"
                                                                               : "FunctionVariable";
    case ObjType::Foreign: return static_cast<const Foreign *>(o)->class_name();
    }
    return {};
}

// Python's repr of a str: single quotes unless the text holds a single quote
// and no double quote; escapes for backslash, quotes and control characters.
// Which characters beyond ASCII print as escapes is the host's business, so
// such texts are rendered by the host when it is present.
void append_quoted(std::string &out, const std::string &s) {
    if (host_hooks().text_repr) {
        for (unsigned char ch : s)
            if (ch >= 0x80) {
                host_hooks().text_repr(s, out);
                return;
            }
    }
    bool has_sq = s.find('\'') != std::string::npos, has_dq = s.find('"') != std::string::npos;
    char q = (has_sq && !has_dq) ? '"' : '\'';
    out += q;
    static const char *hex = "0123456789abcdef";
    for (unsigned char c : s) {
        if (c == static_cast<unsigned char>(q) || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else out += char(c);
    }
    out += q;
}

// ---- values kept for the life of the process ----------------------------------

namespace {
// The slots, in the order they were first built. Never destroyed: a release
// from a static destructor at process exit finds them still there.
std::vector<ProcessValue *> &process_values() {
    static auto *v = new std::vector<ProcessValue *>();
    return *v;
}
}  // namespace

ProcessValue::ProcessValue(ObjRef (*make)()) : make_(make), value_(make()) { process_values().push_back(this); }

const ObjRef &ProcessValue::get() {
    if (!value_)
        value_ = make_();
    return value_;
}

void ProcessValue::release() noexcept { value_.reset(); }

void release_process_values() noexcept {
    for (ProcessValue *v : process_values())
        v->release();
}

}  // namespace orv
