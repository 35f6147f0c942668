// An operator at the screen: answers the program's message popups as they come up, by pressing
// their keys or clicking their buttons, and notes what each popup said.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/ui_testing.h"

namespace test {

struct Seen {
    std::string title, text;
    std::vector<std::string> buttons;
    std::string focused;
    std::string enter; // the default button
    bool wait_cursor = false;
};

class Operator {
  public:
    // How to answer: a key (Qt::Key_Return, Qt::Key_Escape) or a button's label.
    struct Answer {
        int key = 0;
        std::string click;
    };
    static Answer key(int k) { return Answer{k, {}}; }
    static Answer click(std::string label) { return Answer{0, std::move(label)}; }

    Operator() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { look(); });
        timer_.start();
    }

    void will(Answer a) { answers_.push_back(std::move(a)); }
    // Answers every further popup with this when the queue is empty.
    void otherwise(Answer a) { fallback_ = std::move(a); }
    std::vector<Seen> seen;
    // Called as each popup is answered, to look at the program's state while it is up.
    std::function<void()> at_popup;
    int pending() const { return static_cast<int>(answers_.size()); }

  private:
    void look() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible() || box->property("kv_answered").toBool())
            return;
        if (answers_.empty() && fallback_.key == 0 && fallback_.click.empty())
            return;
        // The active button is focused by a queued call; wait until it has happened.
        if (++looks_ < 3)
            return;
        looks_ = 0;
        box->setProperty("kv_answered", true);
        Seen s;
        s.title = box->windowTitle().toStdString();
        s.text = box->text().toStdString();
        for (auto* b : box->buttons()) {
            s.buttons.push_back(b->text().toStdString());
            if (b->hasFocus())
                s.focused = b->text().toStdString();
        }
        if (auto* d = box->defaultButton())
            s.enter = d->text().toStdString();
        s.wait_cursor = ui_testing::wait_cursor_shown();
        seen.push_back(s);
        if (at_popup)
            at_popup();
        Answer a = fallback_;
        if (!answers_.empty()) {
            a = answers_.front();
            answers_.pop_front();
        }
        if (a.key != 0) {
            QTest::keyClick(box->windowHandle(), static_cast<Qt::Key>(a.key));
        } else {
            for (auto* b : box->buttons())
                if (b->text().toStdString() == a.click)
                    QTest::mouseClick(b, Qt::LeftButton);
        }
    }

    QTimer timer_;
    std::deque<Answer> answers_;
    Answer fallback_;
    int looks_ = 0;
};

} // namespace test
