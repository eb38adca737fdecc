#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "DialogControl.h"

// A two-column table inside a scroll view: a header row, one line per row, a
// selected row (-1 for none) that clicks and the arrow keys change.
class DialogTable : public DialogControl {
public:
    static constexpr int kRowHeight = 18;

    DialogTable(const DialogRect& frame, const std::string& firstTitle, const std::string& secondTitle);

    // Width of the first column in points; the second takes the rest.
    void setFirstColumnWidth(int width);
    void addRow(const std::string& first, const std::string& second);
    void clear();
    size_t rowCount() const { return rows_.size(); }
    const std::pair<std::string, std::string>& row(size_t index) const { return rows_[index]; }
    int selectedRow() const { return selected_; }
    void selectRow(int row);
    void setSelectionHandler(std::function<void(DialogTable&)> handler) { onSelect_ = std::move(handler); }
    int scrollOffset() const { return scroll_; }

    void draw(DialogPainter& painter) override;
    bool mouseDown(int x, int y) override;
    bool wheel(int dy) override;
    bool acceptsFocus() const override { return isEnabled(); }
    bool keyDown(const SDL_KeyboardEvent& key) override;

private:
    int visibleRows() const;
    void scrollTo(int row);

    std::string titles_[2];
    int firstWidth_ = 0;
    std::vector<std::pair<std::string, std::string>> rows_;
    int selected_ = -1;
    int scroll_ = 0;  // first visible row
    std::function<void(DialogTable&)> onSelect_;
};
