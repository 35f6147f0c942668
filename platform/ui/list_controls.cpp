// List controls: their items, values and labels.
#include <QListWidget>
#include <QSignalBlocker>

#include <cstdio>

#include "platform/ui/runtime_internal.h"

using ui::Control;
using ui::Kind;

namespace {
// Runs f on the list control, or gives the error of a wrong panel, control or kind.
template <typename F> int on_list(int panel, int control, F f) {
    return ui::with_control(panel, control, [&](Control& c) {
        auto* list = qobject_cast<QListWidget*>(c.widget.data());
        return c.def.kind != Kind::List || list == nullptr ? static_cast<int>(UIE_TYPE) : f(*list);
    });
}

template <typename T> int value_from_index(int panel, int control, int index, T* value) {
    return on_list(panel, control, [&](QListWidget& list) {
        if (index < 0 || index >= list.count())
            return static_cast<int>(UIE_BAD_INDEX);
        *value = static_cast<T>(list.item(index)->data(Qt::UserRole).toInt());
        return 0;
    });
}
} // namespace

int ClearListCtrl(int panel, int control) {
    return on_list(panel, control, [](QListWidget& list) {
        QSignalBlocker block(&list); // the program's own change is no event
        list.clear();
        return 0;
    });
}

int InsertListItem(int panel, int control, int index, const char* label, int value) {
    return on_list(panel, control, [&](QListWidget& list) {
        if (index > list.count() || index < -1)
            return static_cast<int>(UIE_BAD_INDEX);
        QSignalBlocker block(&list); // a row put before the current one moves it: no event either
        auto* item = new QListWidgetItem(QString::fromUtf8(label));
        item->setData(Qt::UserRole, value);
        list.insertItem(index < 0 ? list.count() : index, item);
        if (list.currentRow() < 0)
            list.setCurrentRow(0);
        return 0;
    });
}

int GetNumListItems(int panel, int control, int* count) {
    return on_list(panel, control, [&](QListWidget& list) {
        *count = list.count();
        return 0;
    });
}

int GetCtrlIndex(int panel, int control, int* index) {
    return on_list(panel, control, [&](QListWidget& list) {
        *index = list.currentRow();
        return 0;
    });
}

int GetValueFromIndex(int panel, int control, int index, short* value) {
    return value_from_index(panel, control, index, value);
}
int GetValueFromIndex(int panel, int control, int index, int* value) {
    return value_from_index(panel, control, index, value);
}

int GetLabelFromIndex(int panel, int control, int index, char* label, int size) {
    return on_list(panel, control, [&](QListWidget& list) {
        if (index < 0 || index >= list.count() || size < 1)
            return static_cast<int>(UIE_BAD_INDEX);
        std::snprintf(label, static_cast<std::size_t>(size), "%s",
                      list.item(index)->text().toUtf8().constData());
        return 0;
    });
}
