// The texts of a result of the translation method: the report and the
// layout of its dictionary. The result is a mutable record of the host; the
// host reads its fields into the texts and values below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orv {

// What the report shows of a result, each formula as its text.
struct TranslationReport {
    std::string target_ipc;
    std::optional<std::vector<std::string>> premises_ipc;  // when there are premises
    std::string target_fol;
    bool valid = false;
    size_t frame_axioms = 0;                 // how many
    std::optional<size_t> proof_steps;       // the proof's steps, when there is a proof
};

// The title, the targets, the premises, the status and the counts, one per line.
std::string translation_report_text(const TranslationReport &r);

// The dictionary of a result: its keys in order, each with the field it shows.
enum class TranslationEntry : uint8_t {
    IsValid,      // unchanged
    TargetIpc,    // the formula's text
    PremisesIpc,  // a new list of the formulas' texts
    TargetFol,
    PremisesFol,
    FrameAxioms,
    HasProofDag,  // whether there is a proof
};
struct TranslationKey {
    const char *key;
    TranslationEntry entry;
};
inline constexpr TranslationKey kTranslationDict[] = {
    {"is_valid", TranslationEntry::IsValid},
    {"target_ipc", TranslationEntry::TargetIpc},
    {"premises_ipc", TranslationEntry::PremisesIpc},
    {"target_fol", TranslationEntry::TargetFol},
    {"premises_fol", TranslationEntry::PremisesFol},
    {"frame_axioms", TranslationEntry::FrameAxioms},
    {"has_proof_dag", TranslationEntry::HasProofDag},
};

}  // namespace orv
