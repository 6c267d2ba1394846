/*
 * Lays out the whole interface for one frame in a window that covers the main viewport. The
 * navigation bar runs first and may change the current page; the live page then gets a camera
 * sidebar, and the content region draws the chosen page. Requests raised in the sidebar or the bar
 * are plain booleans handed on within the same frame. The current page and the page states are
 * globals, which StopPageTasks also uses to signal and stop background work.
 */
#include "ui/draw_main_window.h"

#include <imgui.h>

#include "ui/imgui_compat.h"
#include "ui/meteor_list/classifier_batch.h"
#include "ui/navigation_bar.h"
#include "ui/pages/page_states.h"
#include "ui/translation.h"
#include "ui/ui_state.h"

Page CurrentPage = Page::kLive;
PageStates PageState;

namespace {

constexpr float kSidebarEms = 14.0f;

// The three requests matter only to the live page, which also serves as the default for a page
// value without a case.
void DrawPage(Page page, bool add_request, bool edit_request, bool delete_request) {
    switch (page) {
        case Page::kLatest:
            DrawLatestPage(PageState.latest);
            break;
        case Page::kHistory:
            DrawHistoryPage(PageState.history);
            break;
        case Page::kStatistics:
            DrawStatisticsPage(PageState.statistics);
            break;
        case Page::kFileDetection:
            DrawFileDetectionPage(PageState.file_detection);
            break;
        case Page::kSettings:
            DrawSettingsPanel(PageState.settings);
            break;
        case Page::kCalibration:
            // Created when the page is first drawn; DrawMainWindow destroys it if calibration is
            // switched off while this page is open.
            if (!PageState.calibration) PageState.calibration = std::make_unique<CalibrationPage>();
            DrawCalibrationPage(*PageState.calibration);
            break;
        default:
            DrawLivePage(PageState.live, add_request, edit_request, delete_request);
            break;
    }
}

void DrawAboutPopup(bool open_request) {
    // The popup is identified by its translated title, distinct in both languages.
    const char* id = Tr("About");
    // The request lasts one frame, while ImGui keeps the popup open until it is closed. Opening
    // and beginning it at the same id level is what makes the two calls match.
    if (open_request) ImGui::OpenPopup(id);
    if (!ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::Text("%s v%s", Tr("Vantor"), kProgramVersion);
    ImGui::Separator();
    ImGui::Text("%s", Tr(kAboutAuthorKey));
    ImGui::Separator();
    ImGui::Text("%s", Tr(kAboutThanksKey));
    if (ImGui::Button(Tr("OK"))) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

}  // namespace

// The cancel and stop flags are raised before the first stop call, so the other tasks have already
// been told to stop while one is being dealt with. List pointers may be null and are checked.
void StopPageTasks() {
    FileDetectionCancel.store(true);
    for (MeteorListState* list : {PageState.latest.list.get(), PageState.history.list.get()})
        if (list) list->yolo_stop.store(true);
    if (PageState.file_detection.list) PageState.file_detection.list->yolo_stop.store(true);
    PageState.file_detection.StopTasks();
    for (MeteorListState* list : {PageState.latest.list.get(), PageState.history.list.get()})
        if (list) StopYoloBatch(*list);
}

void DrawMainWindow() {
    // Done before anything is drawn, so no frame shows a calibration page that is turned off.
    if (!CalibrationUiEnabled && CurrentPage == Page::kCalibration) {
        CurrentPage = Page::kLive;
        PageState.calibration.reset();
    }

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("##main_win", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
                     ImGuiWindowFlags_NoCollapse);
    // Begin has already taken these values for the main window; popping them here keeps square
    // corners and zero padding from spreading to the child windows and the popup.
    ImGui::PopStyleVar(3);

    const float F = ImGui::GetFontSize();
    bool about_request = false;
    DrawNavigationBar(&CurrentPage, &about_request);

    // The region below starts 1 pixel under the bar's bottom edge.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + 1);

    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // Copied after the bar has run, so a click there takes effect in this frame. Layout and
    // content then agree even if CurrentPage changes during drawing.
    const Page page = CurrentPage;
    bool add_request = false;
    bool edit_request = false;
    bool delete_request = false;
    const float sidebar_width = kSidebarEms * F;

    if (page == Page::kLive) {
        if (imgui_compat::BeginChild("##sidebar", ImVec2(sidebar_width, avail.y), false, 0))
            DrawCameraList(PageState.live, &add_request, &edit_request, &delete_request);
        // EndChild is required even when BeginChild returned false; only the contents may be
        // skipped.
        ImGui::EndChild();
        // After EndChild the last item is the sidebar itself, so this rectangle gives the position
        // of the dividing line.
        const ImVec2 min = ImGui::GetItemRectMin();
        const ImVec2 max = ImGui::GetItemRectMax();
        ImGui::GetWindowDrawList()->AddLine(ImVec2(max.x - 2, min.y), ImVec2(max.x - 2, max.y),
                                            ImGui::GetColorU32(ImGuiCol_Separator), 2.0f);
        // Zero spacing puts the content directly against the sidebar, so the two widths add up to
        // avail.x.
        ImGui::SameLine(0, 0);
    }

    const float content_width = page == Page::kLive ? avail.x - sidebar_width : avail.x;
    if (imgui_compat::BeginChild("##content", ImVec2(content_width, avail.y), false, 0))
        DrawPage(page, add_request, edit_request, delete_request);
    ImGui::EndChild();

    // Drawn outside both child windows, so its id doesn't depend on the page shown.
    DrawAboutPopup(about_request);
    ImGui::End();
}
