// The resolution and factoring rules on prefixed clauses (see
// prefixed_rules.h).
#include "constructive/prefixed_rules.h"

#include "core/interrupt.h"

namespace orv {
namespace prefixed {

namespace {

// The conclusions of the pair (a, b): one per admissible unifier.
void conclude_pair(RuleHost &host, size_t a, size_t b, const std::vector<size_t> &keep) {
    const size_t unifiers = host.unify(a, b);
    for (size_t u = 0; u < unifiers; ++u)
        if (host.admissible(u))
            host.conclude(keep, u, a, b);
}

}  // namespace

void resolve(RuleHost &host, const std::vector<uint32_t> &first, const std::vector<uint32_t> &second) {
    const size_t n1 = first.size(), n2 = second.size();
    std::vector<size_t> keep;
    for (size_t a = 0; a < n1; ++a) {
        for (size_t b = n1; b < n1 + n2; ++b) {
            poll_interrupt();
            if (!host.same_atom(a, b) || host.same_polarity(a, b))
                continue;
            // The union of both parents without the resolved literals.
            keep.clear();
            for (size_t x = 0; x < n1; ++x)
                if (first[x] != first[a])
                    keep.push_back(x);
            for (size_t x = 0; x < n2; ++x)
                if (second[x] != second[b - n1])
                    keep.push_back(n1 + x);
            conclude_pair(host, a, b, keep);
        }
    }
}

void factor(RuleHost &host, size_t n) {
    std::vector<size_t> keep;
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = i + 1; j < n; ++j) {
            poll_interrupt();
            if (!host.same_atom(i, j) || !host.same_polarity(i, j))
                continue;
            keep.clear();
            for (size_t k = 0; k < n; ++k)
                if (k != j)
                    keep.push_back(k);
            conclude_pair(host, i, j, keep);
        }
    }
}

}  // namespace prefixed
}  // namespace orv
