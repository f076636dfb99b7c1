// Branch states as the Python side holds them: their operations, the clash
// test and the countermodel read off a branch.
#include "constructive/tableau_engine.h"

#include "constructive/common.h"

namespace orv {

using namespace tableau_engine;

// ---- branch state -----------------------------------------------------------------

bool BranchState::listed(const World *w) const {
    // Membership is tested with same_world rather than by pointer, so a second object for a world
    // that is already listed is not appended again.
    for (auto &x : worlds)
        if (same_world(x.get(), w))
            return true;
    return false;
}

void BranchState::add_world(const Ref<World> &world) {
    // Each step runs at most once per world. The world is listed once, and its relation entry gets
    // the reflexive edge only when the entry is first created. Afterwards empty true and false
    // entries exist, so later lookups by world succeed.
    if (!listed(world.get()))
        worlds.push_back(world);
    bool created = false;
    ObjSet &r = relations.get_or_add(world, &created);
    if (created)
        r.insert(ObjRef(world));
    t_formulas.get_or_add(world);
    f_formulas.get_or_add(world);
}

void BranchState::add_relation(const Ref<World> &source, const Ref<World> &target) {
    add_world(source);
    add_world(target);
    relations.get_or_add(source).insert(ObjRef(target));
    // Every world that already reaches `source` also gets `target`, which keeps the relation
    // closed towards the new edge's target; `source` is among them through its reflexive edge.
    // Example: with w0 -> w1 present, adding w1 -> w2 gives w0 the successor w2 too.
    for (auto &u : worlds) {
        ObjSet *r = relations.find(u.get());
        if (r && r->contains(source.get()))
            r->insert(ObjRef(target));
    }
    ObjSet &into = t_formulas.get_or_add(target);
    // Upward persistence: each other world that now reaches `target` has its true formulas copied
    // into `target`. Only `target` receives them; its own successors do not.
    for (auto &u : worlds) {
        if (same_world(u.get(), target.get()))
            continue;
        const ObjSet *r = relations.find(u.get());
        if (!r || !r->contains(target.get()))
            continue;
        if (const ObjSet *tu = t_formulas.find(u.get()))
            for (size_t i = 0; i < tu->size(); ++i)
                into.insert(tu->items()[i]);
    }
}

void BranchState::add_t_formula(const Ref<World> &world, const ObjRef &formula) {
    add_world(world);
    t_formulas.get_or_add(world).insert(formula);
    const ObjSet *r = relations.find(world.get());
    // The formula also goes to every successor in the world's relation set, including the world
    // itself by reflexivity; the set ignores that repeat.
    for (size_t i = 0; r && i < r->size(); ++i) {
        Ref<World> s(static_cast<World *>(r->items()[i].get()));
        t_formulas.get_or_add(s).insert(formula);
    }
}

void BranchState::add_f_formula(const Ref<World> &world, const ObjRef &formula) {
    // False formulas stay at their world, since falsity is not inherited upward in a Kripke model.
    add_world(world);
    f_formulas.get_or_add(world).insert(formula);
}

// ---- clashes and countermodels ----------------------------------------------------
std::optional<Clash> check_clash(const BranchState &state) {
    // Only listed worlds are tested, and the first hit is returned. With several clashes, the one
    // reported depends on list order and on set insertion order.
    for (auto &w : state.worlds) {
        const ObjSet *t = state.t_formulas.find(w.get());
        const ObjSet *f = state.f_formulas.find(w.get());
        if (t)
            for (auto &x : t->items())
                if (is_falsum(x.get()))
                    return Clash{w, x, falsum_clash_text(w->name)};
        if (f)
            for (auto &x : f->items())
                if (is_verum(x.get()))
                    return Clash{w, x, verum_clash_text(w->name)};
        if (t && f)
            for (auto &x : t->items())
                if (f->contains(x.get()))
                    return Clash{w, x, complementary_clash_text(x.get(), w->name)};
    }
    return std::nullopt;
}

// The same model as adding every world, then every relation pair, then every
// true atom one call at a time: the closure and the monotone valuation do not
// depend on the order of the calls, so the closing pass runs once.
KripkeModel extract_countermodel(const BranchState &state) {
    KripkeModel m;
    // Tracks the worlds already added, so a relation target missing from the worlds list is added
    // exactly once.
    ObjSet listed;
    for (auto &w : state.worlds) {
        m.add_world(w);
        listed.insert(ObjRef(w));
    }
    bool any_pair = false;
    for (auto &u : state.worlds) {
        const ObjSet *r = state.relations.find(u.get());
        if (!r)
            continue;
        for (size_t i = 0; i < r->size(); ++i) {
            Ref<World> v(static_cast<World *>(r->items()[i].get()));
            if (!listed.contains(v.get())) {
                m.add_world(v);
                listed.insert(ObjRef(v));
            }
            m.relations.get_or_add(u).insert(ObjRef(v));
            any_pair = true;
        }
    }
    // The closing pass runs only when some pair was copied. A state without relation entries
    // yields its worlds and the atoms true at each world.
    if (any_pair) {
        m.compute_transitive_closure();
        m.enforce_monotonicity();
    }
    for (auto &w : state.worlds) {
        const ObjSet *t = state.t_formulas.find(w.get());
        if (!t)
            continue;
        for (size_t i = 0; i < t->size(); ++i) {
            const ObjRef &f = t->items()[i];
            // Only atoms other than falsum and verum enter the valuation; compound true formulas
            // are not recorded.
            if (is_atomic(f.get()) && !is_falsum(f.get()) && !is_verum(f.get()))
                m.add_valuation(w, f);
        }
    }
    return m;
}
}  // namespace orv
