// Placing widgets in grid cells, as the window's tables of cells give them, and the room they keep.
#pragma once

#include <QGridLayout>
#include <QSizePolicy>
#include <QWidget>

struct Cell {
    int row;
    int column;
    int row_span;
    int column_span;
};

template <typename Widget>
Widget* place(QGridLayout* layout, Widget* widget, Cell cell)
{
    layout->addWidget(widget, cell.row, cell.column, cell.row_span, cell.column_span);
    return widget;
}

// A hidden widget keeps its room, so that nothing below or beside it moves when it shows.
inline void keep_room_when_hidden(QWidget* widget)
{
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
}

// The cell that the compose panel and the five information panels share in the main grid.
inline constexpr Cell right_panel_cell{0, 2, 12, 10};
