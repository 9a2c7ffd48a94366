// Placing widgets in grid cells, as the window's tables of cells give them.
#pragma once

#include <QGridLayout>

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

// The cell that the compose panel and the five information panels share in the main grid.
inline constexpr Cell right_panel_cell{0, 2, 12, 10};
