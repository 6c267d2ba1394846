/*
 * Draws the page that runs meteor detection over video files: a queue and result table on the
 * left, a preview with its controls on the right, and a settings popup. Start and re-detect pack
 * the settings into a task that runs on another thread and is given a pointer to the page's rows.
 * UiDataMutex guards those rows, so each frame copies them under the lock and draws from the copy.
 * A run must be over before the rows are emptied for the next, and StopTasks must end it before
 * the page state goes away.
 */
#include "ui/pages/file_detection/file_detection_page.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "app/database_call.h"
#include "app/published_app_config.h"
#include "app/one_shot_capture.h"
#include "app/ui_data.h"
#include "imaging/image_helpers.h"
#include "store/database.h"
#include "ui/camera_editor/camera_editor.h"
#include "ui/date_picker.h"
#include "ui/pages/file_detection/file_results.h"
#include "ui/pages/file_detection/file_results_table.h"
#include "ui/file_dialog.h"
#include "ui/imgui_compat.h"
#include "ui/meteor_list/classifier_batch.h"
#include "ui/meteor_list/meteor_detail.h"
#include "ui/meteor_list/meteor_rows.h"
#include "ui/texture_upload.h"
#include "ui/translation.h"
#include "ui/ui_state.h"
#include "ui/widgets.h"
#include "ui/window_fit.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kConfigGlyph = "\xef\x82\x85";    // U+F085
constexpr const char* kFolderGlyph = "\xef\x81\xbc";    // U+F07C
constexpr const char* kAddGlyph = "\xef\x81\x95";       // U+F055
constexpr const char* kPlayGlyph = "\xef\x81\x8b";      // U+F04B
constexpr const char* kPauseGlyph = "\xef\x81\x8c";     // U+F04C
constexpr const char* kStepGlyph = "\xef\x81\xa1";      // U+F061
constexpr const char* kYoloGlyph = "\xef\x80\x8e";      // U+F00E
constexpr const char* kRedetectGlyph = "\xef\x87\x9a";  // U+F1DA
const ImVec4 kHeading(0.576f, 0.773f, 0.988f, 1.0f);

std::string Icon(const char* glyph, const char* key) {
    return std::string(glyph) + " " + Tr(key);
}

// Takes UTF-8 paths. The error-code overload makes a missing or unreadable path plain false
// instead of an exception.
bool IsRegular(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(fs::u8path(path), ec);
}

void CopyText(char* buffer, size_t size, const std::string& text) {
    // Needs a size of at least 1, as size - 1 would wrap at zero. A 10-character text in an 8-byte
    // buffer keeps 7 characters and the terminator.
    const size_t n = std::min(size - 1, text.size());
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// Runs once, at the first draw. The list exists only from here on, which is why StopTasks tests
// for it. The saved mask goes to both the configuration and the buffer the editor shows.
void Initialise(FileDetectionPageState& s) {
    s.initialised = true;
    s.list = std::make_unique<MeteorListState>();
    const std::time_t now = std::time(nullptr);
    localtime_r(&now, &s.start_time);
    const std::shared_ptr<const AppConfig> config = ReadAppConfig();
    const std::string& mask = config->filedet_mask;
    if (!mask.empty()) {
        s.config.mask = mask;
        CopyText(s.mask_buffer, sizeof s.mask_buffer, mask);
    }
}

bool ValidRow(const FileDetectionPageState& s, int row) {
    return row >= 0 && static_cast<size_t>(row) < s.rows.size();
}

bool PreviewPossible(FileDetectionPageState& s) {
    const MeteorListState& list = *s.list;
    // Stays true during playback whatever became of the file, so that the pause button remains
    // enabled. Otherwise the meteor's own video comes before the selected row's, the same order
    // StepPreview uses to open one.
    if (list.playing) return true;
    if (!IsVideoReaderAvailable(list)) return false;
    if (list.current && IsRegular(list.current->video)) return true;
    return ValidRow(s, s.selected_row) && IsRegular(s.rows[static_cast<size_t>(s.selected_row)].path);
}

void HeaderLine() {
    // Underlines the item drawn last, so it must follow directly on the header's EndChild.
    const ImVec2 lo = ImGui::GetItemRectMin();
    const ImVec2 hi = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddLine(ImVec2(lo.x, hi.y - 0.5f), ImVec2(hi.x, hi.y - 0.5f),
                                        ImGui::GetColorU32(ImGuiCol_Separator), 2.0f);
}

void StepPreview(FileDetectionPageState& s) {
    MeteorListState& list = *s.list;
    if (!list.video_reader->IsOpen()) {
        std::string path;
        if (list.current && IsRegular(list.current->video))
            path = list.current->video;
        else if (ValidRow(s, s.selected_row) && IsRegular(s.rows[static_cast<size_t>(s.selected_row)].path))
            path = s.rows[static_cast<size_t>(s.selected_row)].path;
        OpenMeteorVideo(list, path);
    }
    // A step is asked for only once a video is open; a failed opening leaves no request behind.
    list.step_request = list.video_reader->IsOpen();
}

void DrawLeftPanel(FileDetectionPageState& s, float width, float height, bool run_active, bool saver_idle,
                   const FileResultRows& rows, const std::vector<FileResultEntry>& entries) {
    if (!ImGui::BeginChild("##fd_left", ImVec2(width, height))) {
        ImGui::EndChild();
        return;
    }
    const float u = ImGui::GetFontSize();
    const float h = 3.2f * u;
    if (ImGui::BeginChild("##fd_left_hdr", ImVec2(-FLT_MIN, h), 0,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
        // Centres the row of buttons: with a header of 64 pixels and a frame of 26, y0 is 19.
        const float y0 = (h - ImGui::GetFrameHeight()) * 0.5f;
        ImGui::SetCursorPosY(y0);
        if (OutlineButton(Icon(kConfigGlyph, "Config...").c_str())) s.popup_request = true;
        ImGui::SameLine(0.0f, 0.5f * u);
        ImGui::SetCursorPosY(y0);
        ImGui::BeginDisabled(run_active);
        if (ImGui::Button(Icon(kFolderGlyph, "Add Folder").c_str())) {
            // A new choice replaces the queue. A folder stays one entry, and counts as 1 below,
            // until StartFileDetection expands it.
            if (auto folder = PickFolderDialog(Tr("Add Folder"))) s.queue = {*folder};
        }
        ImGui::SameLine(0.0f, 0.4f * u);
        ImGui::SetCursorPosY(y0);
        if (ImGui::Button(Icon(kAddGlyph, "Add Files").c_str())) {
            std::vector<std::string> files =
                OpenFilesDialog(Tr("Add Files"), {FileFilter{"Video Files", {"avi", "wmv", "mp4"}}});
            if (!files.empty()) s.queue = std::move(files);
        }
        ImGui::EndDisabled();
    }
    ImGui::EndChild();
    HeaderLine();

    if (!s.queue.empty()) ImGui::TextDisabled(Tr("%zu file(s) queued"), s.queue.size());
    if (!s.queue.empty() && !run_active) {
        ImGui::BeginDisabled(!saver_idle);
        if (PrimaryButton(Icon(kPlayGlyph, "Start Detection").c_str(), ImVec2(-FLT_MIN, 0))) StartFileDetection(s);
        ImGui::EndDisabled();
    }
    if (run_active || FileDetectionProgress.load() < 1.0f) ThinProgressBar(FileDetectionProgress.load(), -1.0f);
    // Only raises the flag; the buttons above stay locked until the task itself has ended.
    if (run_active && DangerButton((std::string(Tr("Cancel")) + "##fd").c_str(), ImVec2(-FLT_MIN, 0)))
        FileDetectionCancel.store(true);
    if (!s.run_error.empty()) ImGui::TextColored(ImVec4(0.937f, 0.267f, 0.267f, 1.0f), "%s", s.run_error.c_str());

    if (!entries.empty() && !ImGui::GetIO().WantTextInput &&
        ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows)) {
        if (imgui_compat::IsGlfwKeyPressed(GLFW_KEY_UP, true))
            StepFileResultSelection(s, entries, -1);
        else if (imgui_compat::IsGlfwKeyPressed(GLFW_KEY_DOWN, true))
            StepFileResultSelection(s, entries, +1);
    }
    DrawFileResultsTable(s, rows, entries, run_active);
    ImGui::EndChild();
}

void DrawConfigPopup(FileDetectionPageState& s) {
    const float u = ImGui::GetFontSize();
    // The button sits inside a child window, and ImGui ties a popup's id to the window that opens
    // it, so the popup is opened here, where BeginPopupModal runs.
    if (s.popup_request) {
        ImGui::OpenPopup("##fd_cfg");
        s.popup_request = false;
    }
    FitNextWindowToViewport(ImVec2(34.0f * u, 40.0f * u));
    if (!ImGui::BeginPopupModal("##fd_cfg", nullptr, ImGuiWindowFlags_NoTitleBar)) return;
    ImGui::TextColored(kHeading, "%s", Tr("Detection Config"));
    ImGui::Separator();
    const bool later_tab = s.editor_later_tab;  // as the editor left it last frame
    // The editor takes what the rows under it (measured last frame) leave.
    const float tab_bar = ImGui::GetFrameHeightWithSpacing();
    // With 800 pixels left, a 30-pixel tab bar and a 200-pixel footer, the editor gets 570. The
    // floor of 8 font heights holds when the window is very low.
    const float editor_height = std::max(ImGui::GetContentRegionAvail().y - tab_bar - s.config_footer_height, 8.0f * u);
    DrawCameraConfigEditor(s.config, s.name_buffer, s.device_buffer, s.mask_buffer, true, editor_height,
                           &s.editor_later_tab);
    const float footer_top = ImGui::GetCursorPosY();
    if (!later_tab) {
        ImGui::Separator();
        ImGui::TextUnformatted(Tr("Start Time"));
        ImGui::Checkbox(Tr("Use File Creation Time"), &s.use_file_creation_time);
        if (!s.use_file_creation_time) {
            ImGui::PushItemWidth(11.0f * u);
            DatePicker(Tr("Start Date"), s.start_time);
            ImGui::PopItemWidth();
            // Hour, minute and second share the line whatever its width.
            const float spacing = ImGui::GetStyle().ItemSpacing.x;
            // Room of 400 pixels with a spacing of 8 gives (400 - 16) / 3 = 128 per field.
            ImGui::PushItemWidth(std::min(11.0f * u, (ImGui::GetContentRegionAvail().x - 2.0f * spacing) / 3.0f));
            // Edited as copies and clamped on the way back: 75 minutes becomes 59, where mktime
            // would carry it into the next hour.
            int hour = s.start_time.tm_hour, minute = s.start_time.tm_min, second = s.start_time.tm_sec;
            ImGui::InputInt("##fh", &hour, 1, 100);
            ImGui::SameLine();
            ImGui::InputInt("##fm", &minute, 1, 100);
            ImGui::SameLine();
            ImGui::InputInt("##fs_", &second, 1, 100);
            ImGui::PopItemWidth();
            s.start_time.tm_hour = std::clamp(hour, 0, 23);
            s.start_time.tm_min = std::clamp(minute, 0, 59);
            s.start_time.tm_sec = std::clamp(second, 0, 59);
            // The flag from localtime_r belongs to the day the page was first drawn; -1 lets
            // mktime work out daylight saving for the chosen date.
            s.start_time.tm_isdst = -1;
        }
        ImGui::Separator();
        ImGui::TextUnformatted(Tr("Output"));
        ImGui::Checkbox(Tr("Custom DataPath"), &s.custom_output);
        if (s.custom_output) {
            if (ImGui::Button((std::string(Tr("Browse")) + "##fd_out").c_str())) {
                if (auto folder = PickFolderDialog(Tr("Browse")))
                    CopyText(s.output_buffer, sizeof s.output_buffer, *folder);
            }
            ImGui::SameLine();
            ImGui::SetNextItemWidth(-FLT_MIN);
            ImGui::InputText("##fd_outdir", s.output_buffer, sizeof s.output_buffer);
        } else {
            ImGui::TextDisabled("%s", Tr("Default: 'vt' subfolder next to input"));
        }
    }
    ImGui::Separator();
    if (ImGui::Button(Tr("Close"), ImVec2(-FLT_MIN, 0))) {
        // Only the mask goes into the application's configuration, and it is saved only when it
        // differs; other edits stay with this page.
        if (s.config.mask != ReadAppConfig()->filedet_mask) {
            EditAppConfig([&](AppConfig& config) {
                config.filedet_mask = s.config.mask;
                CallDatabase("UpdateCfg", [&](DataBase& db) { db.SaveConfig(config); });
            });
        }
        ImGui::CloseCurrentPopup();
    }
    s.config_footer_height = ImGui::GetCursorPosY() - footer_top;
    ImGui::EndPopup();
}

void DrawPreviewImage(FileDetectionPageState& s) {
    MeteorListState& list = *s.list;
    Image rgb;
    {
        std::lock_guard<std::mutex> lock(UiDataMutex);
        // The conversion runs under the lock because PreviewImage is shared with other threads. If
        // it fails, rgb is emptied and the texture uploaded last stays on show.
        if (!IsImageEmpty(PreviewImage) && !ConvertImage(PreviewImage, ImageFormatRgb24, rgb)) rgb = Image();
    }
    // The upload goes to GL, and so to the display, without the lock: a
    // display lost inside it must not leave a meteor worker waiting for it.
    if (!IsImageEmpty(rgb)) {
        list.preview_width = static_cast<int32_t>(ImageWidth(rgb));
        list.preview_height = static_cast<int32_t>(ImageHeight(rgb));
        UploadTexture(&list.preview_texture, rgb.data, list.preview_width, list.preview_height,
                      static_cast<int>(rgb.stride));
    }
    // The width test also prevents a division by zero. A 1920x1080 picture in 640 pixels of width
    // is 360 high, unless less height is left.
    if (list.preview_texture != 0 && list.preview_width >= 1) {
        const ImVec2 avail = ImGui::GetContentRegionAvail();
        const float height = std::min(
            avail.x * static_cast<float>(list.preview_height) / static_cast<float>(list.preview_width), avail.y);
        ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(list.preview_texture)),
                     ImVec2(avail.x, height));
    } else {
        ImGui::TextDisabled("%s", Tr("(no preview)"));
    }
}

void DrawRightPanel(FileDetectionPageState& s, float height, bool run_active, bool results_exist) {
    if (!ImGui::BeginChild("##fd_preview", ImVec2(0, height))) {
        ImGui::EndChild();
        return;
    }
    MeteorListState& list = *s.list;
    const float u = ImGui::GetFontSize();
    const float h = 3.2f * u;
    if (ImGui::BeginChild("##fd_preview_hdr", ImVec2(-FLT_MIN, h), 0,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
        const float y0 = (h - ImGui::GetFrameHeight()) * 0.5f;
        ImGui::SetCursorPosY(y0);
        ImGui::TextColored(kHeading, "%s", Tr("Preview"));
        std::string title;
        if (list.current && !list.current->picture.empty())
            title = fs::u8path(list.current->picture).filename().string();
        else if (ValidRow(s, s.selected_row))
            title = s.rows[static_cast<size_t>(s.selected_row)].file_name;
        if (!title.empty()) {
            ImGui::SameLine(0.0f, 0.5f * u);
            ImGui::SetCursorPosY((h - u) * 0.5f);
            ImGui::TextDisabled("%s", title.c_str());
        }
        const ImGuiStyle& style = ImGui::GetStyle();
        const float w = ImGui::GetFrameHeight() * 2.4f;
        // Play and step are fixed, the other two depend on classification and on rows; k must
        // match the buttons drawn below. Four buttons of 60 pixels with a spacing of 8 start 272
        // pixels before the right edge.
        const int k = 2 + (ClassificationEnabled ? 1 : 0) + (s.rows.empty() ? 0 : 1);
        ImGui::SameLine();
        ImGui::SetCursorPos(ImVec2(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x -
                                       (w + style.ItemSpacing.x) * static_cast<float>(k),
                                   y0));
        const bool possible = PreviewPossible(s);
        ImGui::BeginDisabled(!possible);
        if (list.playing) {
            if (OutlineButton((std::string(kPauseGlyph) + "##pvp").c_str(), ImVec2(w, 0))) ShowSelectedMeteorPicture(s);
        } else if (OutlineButton((std::string(kPlayGlyph) + "##pvp").c_str(), ImVec2(w, 0))) {
            ToggleMeteorVideo(s);
        }
        ImGui::EndDisabled();
        ImGui::SameLine();
        ImGui::SetCursorPosY(y0);
        ImGui::BeginDisabled(list.playing || !possible);
        bool step = OutlineButton((std::string(kStepGlyph) + "##step").c_str(), ImVec2(w, 0));
        ImGui::EndDisabled();
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", Tr("Next frame (.)"));
        if (!list.playing && !ImGui::GetIO().WantTextInput && imgui_compat::IsGlfwKeyPressed(GLFW_KEY_PERIOD, true))
            step = true;
        if (step) StepPreview(s);
        if (ClassificationEnabled) {
            ImGui::SameLine();
            ImGui::SetCursorPosY(y0);
            ImGui::BeginDisabled(list.yolo_running.load() || !results_exist);
            if (OutlineButton((std::string(kYoloGlyph) + "##yolo").c_str(), ImVec2(w, 0)) && !list.yolo_running.load())
                StartFileYoloBatch(s);
            ImGui::EndDisabled();
            if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
                ImGui::SetTooltip("%s", Tr("Run YOLO on all results"));
        }
        if (!s.rows.empty()) {
            ImGui::SameLine();
            ImGui::SetCursorPosY(y0);
            // The saver must be idle first, since a re-detection deletes the row's stored events.
            ImGui::BeginDisabled(run_active || !ValidRow(s, s.selected_row) || !SaverIdle(s, s.rows_copy));
            if (OutlineButton((std::string(kRedetectGlyph) + "##redet").c_str(), ImVec2(w, 0))) RedetectSelectedFile(s);
            ImGui::EndDisabled();
            if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
                ImGui::SetTooltip("%s", Tr("Re-detect selected file"));
        }
    }
    ImGui::EndChild();
    HeaderLine();
    if (list.yolo_running.load() || list.yolo_progress.load() < 1.0f) ThinProgressBar(list.yolo_progress.load(), -1.0f);
    // A meteor or an open video takes the panel; the detection's preview image is shown only
    // without either.
    if (list.current || list.playing || list.video_reader->IsOpen())
        DrawDetail(list, false, false);
    else
        DrawPreviewImage(s);
    ImGui::EndChild();
}

// The failure text of a task that ended, once.
void CollectRunResult(FileDetectionPageState& s) {
    // Zero seconds makes this a poll that does not hold up the frame. The call to get() leaves the
    // future invalid, so later calls return here until another task is launched.
    if (!s.run.valid() || s.run.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    s.run_error = s.run.get();
}

void PrepareLaunch(FileDetectionPageState& s) {
    // An old failure text is collected and dropped, so the new run begins with none. Then a task
    // still running is waited for, not cancelled, because it has the address of the same rows the
    // caller is about to change.
    CollectRunResult(s);
    s.run_error.clear();
    if (s.run.valid()) s.run.wait();
}

int64_t StartTimeValue(FileDetectionPageState& s) {
    // mktime normalises its argument and fills in its flags, so it gets a copy and the time in the
    // popup stays as entered.
    std::tm t = s.start_time;
    return static_cast<int64_t>(std::mktime(&t));
}

}  // namespace

bool FileDetectionRunActive(FileDetectionPageState& s) {
    return s.run.valid() && s.run.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

std::vector<std::string> ExpandFileQueue(const std::vector<std::string>& queue) {
    std::error_code ec;
    // Only a queue of exactly one folder is expanded; several entries, or a single file, come back
    // unchanged.
    if (queue.size() != 1 || !fs::is_directory(fs::u8path(queue.front()), ec)) return queue;
    std::vector<std::string> files;
    // One walk per extension groups the result: avi files come before the first mp4 file, and wmv
    // files are last.
    for (const char* extension : {".avi", ".mp4", ".wmv"}) {
        fs::recursive_directory_iterator it(fs::u8path(queue.front()), fs::directory_options::skip_permission_denied,
                                            ec);
        if (ec) {
            spdlog::warn("File detection: cannot walk '{}' ({})", queue.front(), ec.message());
            return files;
        }
        for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) {
                spdlog::warn("File detection: walking '{}' stopped ({})", queue.front(), ec.message());
                break;
            }
            // An entry whose type cannot be read is skipped and the walk goes on.
            std::error_code type_ec;
            if (it->is_regular_file(type_ec) && it->path().extension() == extension)
                files.push_back(it->path().string());
        }
    }
    return files;
}

void StartFileDetection(FileDetectionPageState& s) {
    PrepareLaunch(s);
    DetectFilesTask task;
    task.start_time = StartTimeValue(s);
    task.config = s.config;
    task.station = ReadAppConfig()->station;
    task.use_file_time = s.use_file_creation_time;
    task.custom_output = s.custom_output;
    // A folder typed earlier is not passed on while the custom option is off.
    task.output_folder = s.custom_output ? std::string(s.output_buffer) : std::string();
    // Lowered only after PrepareLaunch has waited, as an earlier run that was just cancelled could
    // otherwise carry on.
    FileDetectionCancel.store(false);

    MeteorListState& list = *s.list;
    // The rows these refer to are about to vanish. With no meteor, no playback and no open video,
    // the right panel turns to the live preview.
    list.current.reset();
    list.playing = false;
    list.step_request = false;
    list.video_reader->Close();
    list.extras.clear();
    list.current_row = -1;
    list.scroll_to_row = -1;
    s.extras_meteor_count = 0;
    s.selected_row = -1;

    task.paths = ExpandFileQueue(s.queue);
    s.queue.clear();
    {
        // One row per path, in the same order, so an index means the same in both lists. The lock
        // covers the shared lists while they are replaced.
        std::lock_guard<std::mutex> lock(UiDataMutex);
        s.rows.clear();
        for (const std::string& path : task.paths)
            s.rows.push_back(FileResultRow{path, fs::u8path(path).filename().string(), {}});
        LatestMeteors.clear();
    }
    task.rows = &s.rows;
    FileDetectionProgress.store(0.0f);  // shows the run at once, before the task starts
    // The async policy gives the task its own thread; the default policy could leave it waiting
    // until someone asked for the result.
    s.run = std::async(std::launch::async, [task = std::move(task)]() mutable { return task.Run(); });
}

void RedetectSelectedFile(FileDetectionPageState& s) {
    if (!ValidRow(s, s.selected_row)) return;
    PrepareLaunch(s);
    RedetectFileTask task;
    task.row_index = s.selected_row;
    task.path = s.rows[static_cast<size_t>(s.selected_row)].path;
    task.start_time = StartTimeValue(s);
    task.config = s.config;
    task.station = ReadAppConfig()->station;
    task.use_file_time = s.use_file_creation_time;
    task.custom_output = s.custom_output;
    task.output_folder = s.custom_output ? std::string(s.output_buffer) : std::string();

    std::vector<int32_t> ids;
    {
        // Only events with an id of 0 or more are passed on for deletion; empty pointers are
        // skipped.
        std::lock_guard<std::mutex> lock(UiDataMutex);
        for (const auto& m : s.rows[static_cast<size_t>(s.selected_row)].meteors)
            if (m && m->id >= 0) ids.push_back(m->id);
    }
    MeteorListState& list = *s.list;
    // Playback ends before the deletion is tried, and stays ended if that fails; the meteor shown
    // and the row's results go only after it succeeded.
    list.playing = false;
    list.step_request = false;
    list.video_reader->Close();
    // A row with an event that could not be deleted is not scanned again.
    if (!DeleteStoredFileEvents(s, s.selected_row, ids)) return;
    {
        std::lock_guard<std::mutex> lock(UiDataMutex);
        s.rows[static_cast<size_t>(s.selected_row)].meteors.clear();
    }
    list.current.reset();
    list.current_row = -1;
    list.scroll_to_row = -1;
    s.extras_meteor_count = 0;
    FileDetectionCancel.store(false);
    task.rows = &s.rows;
    FileDetectionProgress.store(0.0f);
    s.run = std::async(std::launch::async, [task = std::move(task)]() mutable { return task.Run(); });
}

void FileDetectionPageState::StopTasks() {
    // The flag goes up before the wait, otherwise this would sit through the whole run. Waiting
    // matters because the task holds the address of the rows in this object.
    if (run.valid()) {
        FileDetectionCancel.store(true);
        run.wait();
    }
    if (list) StopYoloBatch(*list);
}

void DrawFileDetectionPage(FileDetectionPageState& s) {
    if (!s.initialised) Initialise(s);
    // Deleted events, new verdicts and the run's result are taken in before the rows are copied,
    // so that this frame shows them.
    DropDeletedFileEvents(s);
    PollFileVerdicts(s, ImGui::GetTime());
    CollectRunResult(s);

    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float u = ImGui::GetFontSize();
    // Aims at 26 font heights within 28 to 45 percent of the width: at font size 20 that is 520,
    // cut to 450 in 1000 pixels and raised to 560 in 2000.
    const float left_width = ClampValue(26.0f * u, 0.28f * avail.x, 0.45f * avail.x);
    const bool run_active = FileDetectionRunActive(s);
    {
        // Held just for the copy, so that a worker is not blocked while widgets are drawn. The
        // entries are flattened from the same copy and so fit it.
        std::lock_guard<std::mutex> lock(UiDataMutex);
        s.rows_copy = s.rows;
    }
    bool results_exist = false;
    for (const FileResultRow& r : s.rows_copy) results_exist = results_exist || !r.meteors.empty();
    const bool saver_idle = SaverIdle(s, s.rows_copy);
    const std::vector<FileResultEntry> entries = FlattenFileResults(s.rows_copy);

    DrawLeftPanel(s, left_width, avail.y, run_active, saver_idle, s.rows_copy, entries);
    // Drawn after the left panel, so a press of its Config button opens the popup in the same
    // frame.
    DrawConfigPopup(s);
    ImGui::SameLine();
    DrawRightPanel(s, avail.y, run_active, results_exist);
}
