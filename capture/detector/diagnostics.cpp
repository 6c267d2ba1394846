// Tab-separated tables for tuning the detector. Writing never disturbs
// detection: every failure is swallowed and the row is lost.

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "capture/detector/detector.h"
#include "records/meteor.h"

namespace Simd::Motion::Detector {

namespace {

// The columns must match, in order and number, what the Write...Row methods format; a change on
// one side needs the same on the other. An unknown name gives nullptr, and its table then starts
// without a header.
const char* HeaderFor(std::string_view name) {
    if (name == "builtin_segmentation.tsv")
        return "source\ttime\tstage\treason\tleft\ttop\tright\tbottom\twidth\theight\tbmax\tbavg\tbcnt\n";
    if (name == "builtin_objects.tsv")
        return "source\ttime\tstage\tobject_"
               "id\treason\tleft\ttop\tright\tbottom\twidth\theight\ttraj\tobjects\tlimit\n";
    if (name == "builtin_decisions_v2.tsv")
        return "source\ttime\tstage\tobject_id\tdecision\treason\tleft\ttop\tright\tbottom\tduration\tspeed\tlength\t"
               "centroid_dist\tbbox_diag\tdev\ttraj\tchain_id\tchain_fragments\tchain_points\tchain_duration\t"
               "chain_displacement\tchain_dev\tchain_lateral_px\tchain_turn_deg\n";
    if (name == "builtin_pending_v1.tsv")
        return "source\ttime\tstage\tpending_chains\tpending_meteors\tunique_frame_refs\tstaged_total\t"
               "released_total\trejected_total\toverflow_released_total\n";
    return nullptr;
}

// One placeholder filled with this yields six columns. The edges are half-open, so left 10 and
// right 14 give width 4.
std::string RectColumns(int64_t left, int64_t top, int64_t right, int64_t bottom) {
    return fmt::format("{}\t{}\t{}\t{}\t{}\t{}", left, top, right, bottom, right - left, bottom - top);
}

}  // namespace

// Both the switch and a folder are needed; a switch without a folder writes nothing.
bool Detector::DiagnosticsOn() const {
    return options.diagnostics && !options.diagnosticsDir.empty();
}

// Opens and closes the table for each row, so no file handle is held between calls. The folder is
// created on demand, and a table deleted while running comes back with its header on the next row.
void Detector::AppendDiagnosticRow(std::string_view name, std::string_view row) const {
    if (!DiagnosticsOn()) return;
    namespace fs = std::filesystem;
    // The overloads taking an error code report failures here instead of throwing into the
    // detection that called.
    std::error_code ec;
    const fs::path folder = fs::u8path(options.diagnosticsDir);
    fs::create_directories(folder, ec);
    if (ec) return;
    const fs::path path = folder / fs::u8path(name);
    bool headerDue = false;
    const auto status = fs::status(path, ec);
    // A missing file is the normal case for a first row; other errors leave the state of the table
    // unknown, so the row is dropped.
    if (ec && ec != std::errc::no_such_file_or_directory) return;
    if (!fs::exists(status)) {
        headerDue = true;
    } else {
        const auto size = fs::file_size(path, ec);
        if (ec) return;
        // A file that exists but is empty still needs its header.
        headerDue = size == 0;
    }
    // Append mode puts the row at the end of what is there, and binary mode keeps the newline as
    // one byte.
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (!file) return;
    std::string text;
    // The header goes into the same buffer as the first row, so both leave in a single write.
    if (headerDue)
        if (const char* header = HeaderFor(name)) text = header;
    text.append(row);
    text.push_back('\n');
    // One write per row, so tables shared by cameras keep whole lines.
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

// Cuts at the last slash of either kind: "video/cam1.mp4" gives "cam1.mp4". A source that is empty
// or ends in a slash gives "unknown", so the first column is not blank.
std::string Detector::SourceLabel() const {
    const std::string& s = options.source;
    const size_t cut = s.find_last_of("/\\");
    std::string label = cut == std::string::npos ? s : s.substr(cut + 1);
    return label.empty() ? std::string("unknown") : label;
}

void Detector::WriteObjectRow(int32_t id, const char* reason, const Rect& r, uint64_t traj) const {
    // AppendDiagnosticRow tests this too; testing here first spares the formatting when the tables
    // are off.
    if (!DiagnosticsOn()) return;
    AppendDiagnosticRow("builtin_objects.tsv",
                        fmt::format("{}\t{:.15g}\tnew_object\t{}\t{}\t{}\t{}\t{}\t{}", SourceLabel(),
                                    intake_.currentTime, id, reason, RectColumns(r.left, r.top, r.right, r.bottom),
                                    traj, tracking_.objects.size(), options.objectsLimit));
}

// The time column is the meteor's own event time, not the current frame time used by the other two
// writers, since a decision can fall after the meteor was held back. The value in points lands in
// the column headed traj.
void Detector::WriteDecisionRow(const char* stage, int32_t objectId, const char* decision, const char* reason,
                                const Meteor& meteor, double centroidDist, double bboxDiag, double dev, uint64_t points,
                                int32_t chainId, const ChainEvaluation* evaluation) const {
    if (!DiagnosticsOn()) return;
    // Seven zeros stand in for the seven chain columns when there is no evaluation, so the row
    // keeps its width.
    std::string chainColumns = "0\t0\t0\t0\t0\t0\t0";
    if (evaluation)
        chainColumns = fmt::format("{}\t{}\t{:.15g}\t{:.15g}\t{:.15g}\t{:.15g}\t{:.15g}", evaluation->fragments,
                                   evaluation->points, evaluation->chainDuration, evaluation->displacement,
                                   static_cast<double>(evaluation->dev), evaluation->lateral,
                                   static_cast<double>(evaluation->turn));
    AppendDiagnosticRow(
        "builtin_decisions_v2.tsv",
        fmt::format("{}\t{:.15g}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{:.15g}\t{:.15g}\t{:.15g}\t{:.15g}\t{:.15g}\t{:.15g}"
                    "\t{}\t{}\t{}",
                    SourceLabel(), meteor.eventTime, stage, objectId, decision, reason, meteor.box.left, meteor.box.top,
                    meteor.box.right, meteor.box.bottom, meteor.duration, meteor.speed, meteor.length, centroidDist,
                    bboxDiag, dev, points, chainId, chainColumns));
}

void Detector::WritePendingRow(const char* stage) const {
    if (!DiagnosticsOn()) return;
    size_t pendingChains = 0;
    // Chains with at least one waiting candidate are counted; the number of meteors comes from
    // pending_.pendingCount.
    for (const auto& chain : chains_.chains) pendingChains += chain.pending.empty() ? 0 : 1;
    AppendDiagnosticRow(
        "builtin_pending_v1.tsv",
        fmt::format("{}\t{:.15g}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}", SourceLabel(), intake_.currentTime, stage,
                    pendingChains, pending_.pendingCount, pending_.frameRefs.size(), pending_.stagedTotal,
                    pending_.releasedTotal, pending_.rejectedTotal, pending_.overflowReleasedTotal));
}

}  // namespace Simd::Motion::Detector
