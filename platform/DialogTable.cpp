#include "DialogTable.h"

#include <algorithm>

#include "DialogFonts.h"
#include "DialogPainter.h"
#include "DialogWindow.h"

DialogTable::DialogTable(const DialogRect& frame, const std::string& firstTitle,
                         const std::string& secondTitle)
    : DialogControl(frame), firstWidth_(frame.width / 2) {
    titles_[0] = firstTitle;
    titles_[1] = secondTitle;
}

void DialogTable::setFirstColumnWidth(int width) {
    firstWidth_ = std::clamp(width, 0, frame().width);
    changed();
}

void DialogTable::addRow(const std::string& first, const std::string& second) {
    rows_.emplace_back(first, second);
    changed();
}

// Drops the selection without running the handler, so a caller that mirrors the selection must
// reset its own copy.
void DialogTable::clear() {
    rows_.clear();
    selected_ = -1;
    scroll_ = 0;
    changed();
}

// One line goes to the header: a height of 100 gives 100 / 18 - 1 = 4 rows. The minimum of 1 keeps
// the scroll arithmetic valid in a very low frame.
int DialogTable::visibleRows() const { return std::max(1, frame().height / kRowHeight - 1); }

void DialogTable::scrollTo(int row) {
    int visible = visibleRows();
    if (row < scroll_) scroll_ = row;
    // Puts the row on the last visible line: row 7 with 4 visible rows gives 7 - 4 + 1 = 4, so
    // rows 4 to 7 show.
    if (row >= scroll_ + visible) scroll_ = row - visible + 1;
    scroll_ = std::clamp(scroll_, 0, std::max(0, static_cast<int>(rows_.size()) - visible));
}

void DialogTable::selectRow(int row) {
    if (row < -1 || row >= static_cast<int>(rows_.size())) return;
    if (row == selected_) return;
    selected_ = row;
    if (row >= 0) scrollTo(row);
    changed();
    // The handler runs last and from a copy, so it may replace itself through setSelectionHandler
    // while it runs.
    auto handler = onSelect_;
    if (handler) handler(*this);
}

void DialogTable::draw(DialogPainter& painter) {
    SDL_Rect r = pixelRect();
    painter.fill(r, DialogPainter::kField);
    TTF_Font* font = DialogFonts::get("Arial", 12);
    TTF_Font* bold = DialogFonts::get("Arial", 12, true);
    SDL_Rect header{r.x, r.y, r.w, kRowHeight};
    painter.fill(header, DialogPainter::kBackground);
    painter.text(bold, titles_[0], SDL_Rect{r.x + 4, r.y, firstWidth_ - 8, kRowHeight}, DialogPainter::kText,
                 DialogPainter::Align::Left);
    painter.text(bold, titles_[1], SDL_Rect{r.x + firstWidth_ + 4, r.y, r.w - firstWidth_ - 8, kRowHeight},
                 DialogPainter::kText, DialogPainter::Align::Left);
    int visible = visibleRows();
    for (int i = 0; i < visible && scroll_ + i < static_cast<int>(rows_.size()); ++i) {
        int index = scroll_ + i;
        SDL_Rect line{r.x, r.y + (i + 1) * kRowHeight, r.w, kRowHeight};
        bool selected = index == selected_;
        if (selected) painter.fill(line, DialogPainter::kSelection);
        DialogColor c = selected ? DialogColor{255, 255, 255, 255} : DialogPainter::kText;
        painter.text(font, rows_[index].first, SDL_Rect{line.x + 4, line.y, firstWidth_ - 8, kRowHeight}, c,
                     DialogPainter::Align::Left);
        painter.text(font, rows_[index].second,
                     SDL_Rect{line.x + firstWidth_ + 4, line.y, r.w - firstWidth_ - 8, kRowHeight}, c,
                     DialogPainter::Align::Left);
    }
    painter.frame(r, DialogPainter::kBorder);
}

bool DialogTable::mouseDown(int, int y) {
    if (!isEnabled()) return true;
    if (window() != nullptr) window()->setFirstResponder(this);
    // 40 pixels below the top gives 40 / 18 - 1 = 1, the second visible row; the header gives -1
    // and selects nothing.
    int line = (y - pixelRect().y) / kRowHeight - 1;
    if (line >= 0 && scroll_ + line < static_cast<int>(rows_.size())) selectRow(scroll_ + line);
    return true;
}

bool DialogTable::wheel(int dy) {
    int maxScroll = std::max(0, static_cast<int>(rows_.size()) - visibleRows());
    int next = std::clamp(scroll_ - dy, 0, maxScroll);
    if (next != scroll_) {
        scroll_ = next;
        changed();
    }
    return true;
}

bool DialogTable::keyDown(const SDL_KeyboardEvent& key) {
    if (rows_.empty()) return false;
    if (key.keysym.sym == SDLK_DOWN) {
        // With nothing selected, Down goes from -1 to row 0; at the last row the index does not
        // change and selectRow returns early.
        selectRow(std::min(selected_ + 1, static_cast<int>(rows_.size()) - 1));
        return true;
    }
    if (key.keysym.sym == SDLK_UP) {
        selectRow(std::max(selected_ - 1, 0));
        return true;
    }
    return false;
}
