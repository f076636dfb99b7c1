// The report of a result of the translation method (see
// translation_result.h).
#include "constructive/translation_result.h"

namespace orv {

// Joins the report lines with newlines: a fixed title, the target's text, the premises separated
// by commas only when the optional list is set, the first-order target, a status chosen by
// `valid`, the frame axiom count, and the proof step count only when one is set. No newline
// follows the last line.
std::string translation_report_text(const TranslationReport &r) {
    std::string s = "=== Relational Translation Resolution Proof (IPC -> FOL) ===\n";
    s += "Target (IPC): " + r.target_ipc;
    if (r.premises_ipc) {
        s += "\nPremises (IPC): ";
        for (size_t i = 0; i < r.premises_ipc->size(); ++i) {
            if (i)
                s += ", ";
            s += (*r.premises_ipc)[i];
        }
    }
    s += "\nTarget (FOL): " + r.target_fol;
    s += "\nStatus: ";
    s += r.valid ? "VALID (Proven via FOL Superposition/Resolution)" : "UNPROVABLE";
    s += "\nFrame Axioms Count: " + std::to_string(r.frame_axioms);
    if (r.proof_steps)
        s += "\nReconstructed Proof Steps: " + std::to_string(*r.proof_steps);
    return s;
}

}  // namespace orv
