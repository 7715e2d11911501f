// Message boxes: the numbering rule, the box's own layout rules on real
// modal runs, the keys Return and Escape on every form, the quit's keys
// while a box is up, and the scripted answers that stand in for the user.
#include "MessageDialog.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Pins the numbering rule. A message that opens with '#', four digits and a space shows only
// "Internal Error #NNNN " with that trailing space. A closing bracketed hex code is kept only when
// it ends the text and is at least 0x10000000. Any other text passes through unchanged.
TEST(MessageDialog, NumberedMessagesShowOnlyTheNumberAndAFullCode)
{
    struct Case {
        QString raised;
        QString shown;
    };
    // The cases test each edge of the rule. 80000031 is kept. A space after the ']' drops the
    // code. 1234 is dropped as below 0x10000000. Mixed-case hex 8000ABcd is kept. A non-digit
    // after '#', only two digits, or an empty string leaves the text as raised.
    const Case cases[] = {
        {"#0078 Saving Project File Process returns some error! [80000031]",
         "Internal Error #0078 [80000031]"},
        {"#0112 memory full", "Internal Error #0112 "},
        {"#0100 opening audio file process returns some error! [80000031] ", "Internal Error #0100 "},
        {"#0077 audition process returns some error! [1234]", "Internal Error #0077 "},  // code < 0x10000000
        {"#0090 some error occurs [8000ABcd]", "Internal Error #0090 [8000ABcd]"},
        {"#x123 text", "#x123 text"},
        {"#12", "#12"},
        {"#12 ab", "#12 ab"},
        {"abc", "abc"},
        {"", ""},
    };
    // The raised text is streamed into the failure so a mismatch names its case.
    for (const Case& c : cases)
        EXPECT_EQ(MessageDialog::splitMessageNumber(c.raised), c.shown) << c.raised.toStdString();
}

// Runs `inspect` on the message box once it runs modally.
void whenBoxShown(std::function<void(QMessageBox*)> inspect)
{
    // The timer has no parent and frees itself once it finds the box. The show call blocks in its
    // own modal loop, so the inspection must run from a timer that loop serves.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, inspect] {
        // Other modal widgets, such as a plain QDialog, fail the cast and are skipped. A box not
        // yet visible is also skipped, so polling goes on every 10 ms.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        // The timer stops before `inspect` runs. Otherwise a nested loop started by `inspect`
        // could fire it again on the same box. It is deleted later because this code runs inside
        // its own timeout.
        poll->stop();
        poll->deleteLater();
        // `inspect` runs inside the box's modal run and must close the box, or the show call under
        // test never returns.
        inspect(box);
    });
    poll->start(10);
}

// Checks a real modal run: the box is at least the title's width plus 150, and every direct child
// widget uses a 12-pixel font.
TEST(MessageDialog, BoxesAreAtLeastTheTitlePlus150WideWithTwelvePixelFonts)
{
    const QString title = "Stelvano - a rather long title for such a short message";
    int width = 0, titleWidth = 0;
    QStringList fonts;
    QString text;
    whenBoxShown([&](QMessageBox* box) {
        width = box->width();
        // The title is measured with the box's own font, so the 150 margin is checked against what
        // the box itself would draw.
        titleWidth = QFontMetrics(box->font()).boundingRect(title).width();
        for (QWidget* w : box->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            // pixelSize() is -1 for a font set in points, so such a widget is also listed as
            // failing.
            if (w->font().pixelSize() != 12)
                fonts << w->metaObject()->className();
        }
        text = box->text();
        EXPECT_TRUE(box->isModal());
        EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
        // Clicking OK ends the modal run, and showMessage must then return Ok.
        box->button(QMessageBox::Ok)->click();
    });
    EXPECT_EQ(
        MessageDialog::showMessage(nullptr, title, "#0112 memory full", QMessageBox::Ok, QMessageBox::Ok),
        QMessageBox::Ok);
    EXPECT_GE(width, titleWidth + 150);
    EXPECT_TRUE(fonts.isEmpty()) << fonts.join(", ").toStdString();
    // The numbering rule also applies to the text a real box shows.
    EXPECT_EQ(text, "Internal Error #0112 ");

    whenBoxShown([&](QMessageBox* box) {
        width = box->width();
        box->button(QMessageBox::Ok)->click();
    });
    // The test expects the box to be at least 420 wide, so this width argument acts as a floor.
    MessageDialog::showWithIcon(nullptr, "Stelvano", "About", 420, QMessageBox::Ok, QMessageBox::Ok,
                                QMessageBox::Information);
    EXPECT_GE(width, 420);
}

TEST(MessageDialog, ACustomBoxClosedWithoutAClickGivesANullString)
{
    const MessageDialog::ButtonList buttons = {{"Yes", QMessageBox::YesRole}, {"No", QMessageBox::NoRole}};
    // done(0) closes the box with no button clicked, and showCustomButtons must then return a null
    // QString rather than an empty label.
    whenBoxShown([](QMessageBox* box) { box->done(0); });
    EXPECT_TRUE(MessageDialog::showCustomButtons(nullptr, "Stelvano", "Go on?", buttons, "No").isNull());

    whenBoxShown([](QMessageBox* box) {
        for (QAbstractButton* b : box->buttons()) {
            if (b->text() == "Yes")
                b->click();
        }
    });
    // A click returns the clicked button's label.
    EXPECT_EQ(MessageDialog::showCustomButtons(nullptr, "Stelvano", "Go on?", buttons, "No"), "Yes");
}

// Two buttons share the label "Yes". The default must be the later one, with AcceptRole. A label
// that matches no button leaves the box without a default.
TEST(MessageDialog, TheDefaultCustomButtonIsTheLastWithTheDefaultLabel)
{
    const MessageDialog::ButtonList buttons = {
        {"Yes", QMessageBox::YesRole}, {"No", QMessageBox::NoRole}, {"Yes", QMessageBox::AcceptRole}};
    struct Case {
        QString defaultLabel;
        QMessageBox::ButtonRole defaultRole;  // InvalidRole: no default button
    };
    for (const Case& c : {Case {"Yes", QMessageBox::AcceptRole}, Case {"No", QMessageBox::NoRole},
                          Case {"Cancel", QMessageBox::InvalidRole}}) {
        QMessageBox::ButtonRole role = QMessageBox::InvalidRole;
        // The responder answers the box in place of a modal run. Returning nullptr stands for no
        // click, so the call returns null while the default button's role is recorded.
        MessageDialog::setResponder([&](MessageDialog& box) -> QAbstractButton* {
            if (box.defaultButton())
                role = box.buttonRole(box.defaultButton());
            return nullptr;
        });
        EXPECT_TRUE(
            MessageDialog::showCustomButtons(nullptr, "Stelvano", "?", {buttons, c.defaultLabel}).isNull());
        EXPECT_EQ(role, c.defaultRole) << c.defaultLabel.toStdString();
    }
    MessageDialog::setResponder(nullptr);
}

TEST(MessageDialog, TheWaitCursorEndsOnceWhenABoxShows)
{
    // The script answers every box, so no modal run blocks here.
    MessageDialogScript script;
    // Two nested wait cursors are pushed.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    MessageDialog::showMessage(nullptr, "Stelvano", "text");
    // Showing a box must pop exactly one level, leaving the outer cursor set.
    EXPECT_NE(QApplication::overrideCursor(), nullptr) << "restored more than once";
    QApplication::restoreOverrideCursor();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // With no override cursor set, showing a box must not fail and must leave the cursor stack
    // empty.
    MessageDialog::showMessage(nullptr, "Stelvano", "text");  // no cursor set: nothing to restore
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(MessageDialog, AScriptRecordsEachBoxAndAnswersInOrder)
{
    MessageDialogScript script;
    // Answers are taken in order, one per box. A standard button and a label are both accepted.
    script.answer(QMessageBox::No);
    script.answer("Cancel");
    // A null answer means the box was closed without a click.
    script.answer(QString());  // closed without a click
    const MessageDialog::ButtonList save = {
        {"Yes", QMessageBox::YesRole}, {"No", QMessageBox::NoRole}, {"Cancel", QMessageBox::RejectRole}};

    EXPECT_EQ(MessageDialog::showMessage(nullptr, "Stelvano", "#0110 some error occurs!",
                                         QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes),
              QMessageBox::No);
    EXPECT_EQ(MessageDialog::showCustomButtons(nullptr, "Stelvano", "Save?", save, "Cancel"), "Cancel");
    EXPECT_TRUE(MessageDialog::showCustomButtons(nullptr, "Stelvano", "Save?", save, "Cancel").isNull());
    // No answer left: the default button is clicked.
    EXPECT_EQ(MessageDialog::showCustomButtons(nullptr, "Stelvano", "Save?", save, "No"), "No");
    EXPECT_EQ(
        MessageDialog::showMessage(nullptr, "KRMproto", "Memory error!", QMessageBox::Ok, QMessageBox::Ok),
        QMessageBox::Ok);

    // Every box is recorded, including those answered by default, so five boxes give five entries.
    ASSERT_EQ(script.shown().size(), 5);
    EXPECT_EQ(script.shown()[0].title, "Stelvano");
    // The recorded text is the shown text, after the numbering rule.
    EXPECT_EQ(script.shown()[0].text, "Internal Error #0110 ");
    EXPECT_EQ(script.shown()[0].buttons, (QStringList {"Yes", "No"}));
    // Custom boxes record their labels in list order.
    EXPECT_EQ(script.shown()[1].buttons, (QStringList {"Yes", "No", "Cancel"}));
    EXPECT_EQ(script.shown()[4].title, "KRMproto");
    // "Memory error!" has no leading number, so it is recorded unchanged.
    EXPECT_EQ(script.shown()[4].text, "Memory error!");
}

// The name of a standard button the box returned.
QString standardName(int button)
{
    // Maps the returned button to the same strings the custom forms return, so one Case table
    // compares both kinds.
    switch (button) {
    case QMessageBox::Ok:
        return "Ok";
    case QMessageBox::Cancel:
        return "Cancel";
    case QMessageBox::Yes:
        return "Yes";
    case QMessageBox::No:
        return "No";
    case QMessageBox::NoButton:
        return "none";
    default:
        // Unnamed buttons are printed in hex, so a failure still identifies the value returned.
        return QString::number(button, 16);
    }
}

// Each form is shown with no parent and over a QDialog, and each is closed once by Return and once
// by Escape, giving 36 runs. Return must answer the default button and Escape the cancel answer,
// and neither may leave the box open.
TEST(MessageDialog, ReturnPressesTheDefaultButtonAndEscapeTheCancelButtonOnEveryForm)
{
    // A parent dialog as the time-stretch window is: its boxes behave alike.
    QDialog stretchWindow;
    using Show = std::function<QString(QWidget * parent)>;
    using B = QMessageBox;
    const MessageDialog::ButtonList save = {
        {"Yes", B::YesRole}, {"No", B::NoRole}, {"Cancel", B::RejectRole}};
    const MessageDialog::ButtonList exit = {{"Yes", B::YesRole}, {"No", B::NoRole}};
    const MessageDialog::ButtonList reset = {{"Reset", B::ResetRole}, {"Cancel", B::RejectRole}};
    const MessageDialog::ButtonList reassign = {{"Ok", B::AcceptRole}, {"Cancel", B::RejectRole}};
    struct Case {
        const char* form;
        Show show;
        QString onReturn, onEscape;
    };
    // onReturn is the default button's answer. onEscape is the cancel answer: with no reject-like
    // button it is "No" where there is one, or the only button.
    const Case cases[] = {
        {"standard, default second",
         [](QWidget* p) {
             return standardName(MessageDialog::showMessage(p, "Stelvano", "?", B::Yes | B::No, B::No));
         },
         "No", "No"},
        {"standard, default first",
         [](QWidget* p) {
             return standardName(MessageDialog::showMessage(p, "Stelvano", "?", B::Ok | B::Cancel, B::Ok));
         },
         "Ok", "Cancel"},
        {"standard with texts and icon",
         [](QWidget* p) {
             return standardName(MessageDialog::showMessageEx(p, "Stelvano", "?", "more", "",
                                                              B::Ok | B::Cancel, B::Cancel, B::Warning));
         },
         "Cancel", "Cancel"},
        {"standard, one button",
         [](QWidget* p) {
             return standardName(MessageDialog::showMessage(p, "Stelvano", "#0110 x", B::Ok, B::Ok));
         },
         "Ok", "Ok"},
        {"with icon",
         [](QWidget* p) {
             return standardName(
                 MessageDialog::showWithIcon(p, "Stelvano", "?", 300, B::Yes | B::No, B::No, B::Information));
         },
         "No", "No"},
        {"custom, the save question",
         [&](QWidget* p) { return MessageDialog::showCustomButtons(p, "Stelvano", "Save?", save, "Cancel"); },
         "Cancel", "Cancel"},
        {"custom, the exit question",
         [&](QWidget* p) { return MessageDialog::showCustomButtons(p, "Stelvano", "Exit?", exit, "No"); },
         "No", "No"},
        {"custom with informative text, the reset question",
         [&](QWidget* p) {
             return MessageDialog::showCustomButtons(p, "Stelvano", "Reset?", "all sections", reset,
                                                     "Cancel");
         },
         "Cancel", "Cancel"},
        {"custom, buttons and default as one",
         [&](QWidget* p) {
             // The braces pass the button list and the default label as one argument.
             return MessageDialog::showCustomButtons(p, "Stelvano", "Change?", {reassign, "Ok"});
         },
         "Ok", "Cancel"},
    };
    for (const Case& c : cases) {
        // A null parent and a QDialog parent must behave alike.
        for (QWidget* parent : {static_cast<QWidget*>(nullptr), static_cast<QWidget*>(&stretchWindow)}) {
            for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
                SCOPED_TRACE(testing::Message() << c.form << (parent ? " over a dialog" : "")
                                                << (key == Qt::Key_Return ? ", Return" : ", Escape"));
                QString focused;
                bool stayedOpen = false;
                whenBoxShown([&](QMessageBox* box) {
                    // Waiting until the box is active makes the key go to the box's focused widget
                    // and not to another window.
                    EXPECT_TRUE(QTest::qWaitForWindowActive(box));
                    QWidget* target = QApplication::focusWidget();
                    auto* button = qobject_cast<QAbstractButton*>(target);
                    focused = button ? button->text() : QString("no button");
                    // When the box has a default button, the focus must be on it. With no default,
                    // the comparison always passes.
                    EXPECT_EQ(target, box->defaultButton() ? box->defaultButton() : target)
                        << "the focus is on " << focused.toStdString();
                    // The key as the keyboard delivers it: to the focused widget.
                    QTest::keyClick(target ? target : box, key);
                    // A box left open is closed here so that the show call returns and the
                    // remaining cases still run.
                    if (box->isVisible()) {
                        stayedOpen = true;
                        box->done(0);
                    }
                });
                // This blocks in the modal run, and the poll's lambda fires inside it.
                const QString answer = c.show(parent);
                EXPECT_FALSE(stayedOpen) << "the key left the box open";
                EXPECT_EQ(answer.toStdString(),
                          (key == Qt::Key_Return ? c.onReturn : c.onEscape).toStdString())
                    << "focus was on " << focused.toStdString();
            }
        }
    }
}

// A program's window with its quit on Ctrl+Q, counting the quits; the
// boxes' quit while it lives.
struct QuittingWindow {
    // The quit action is a child of the window, so it is deleted with it.
    QMainWindow window;
    QAction* quit = new QAction("Quit", &window);
    int quits = 0;

    QuittingWindow()
    {
        quit->setShortcut(QKeySequence("Ctrl+Q"));
        // Adding the action to the window lets the window's shortcut deliver Ctrl+Q.
        window.addAction(quit);
        // The lambda captures `this`, so the object must stay where it was built.
        QObject::connect(quit, &QAction::triggered, [this] { ++quits; });
        // MessageDialog is given the action to watch while boxes are up. The destructor clears it
        // before the action is destroyed with the window.
        MessageDialog::setQuitAction(quit);
        window.show();
    }
    ~QuittingWindow() { MessageDialog::setQuitAction(nullptr); }
};

// Ctrl+Q, sent either to the box or to the blocked window, must close the box with its Escape
// answer. The quit must run once, and only after the box's caller has its answer.
TEST(MessageDialog, CtrlQWhileABoxIsUpClosesItAsEscapeDoesAndThenQuits)
{
    using B = QMessageBox;
    const MessageDialog::ButtonList save = {
        {"Yes", B::YesRole}, {"No", B::NoRole}, {"Cancel", B::RejectRole}};
    const MessageDialog::ButtonList exit = {{"Yes", B::YesRole}, {"No", B::NoRole}};
    using Show = std::function<QString(QWidget * parent)>;
    struct Case {
        const char* form;
        Show show;
        QString answer;  // what Escape answers
    };
    const Case cases[] = {
        {"a numbered message",
         [](QWidget* p) {
             return standardName(MessageDialog::showMessage(p, "Stelvano", "#0077 x [8000002c]"));
         },
         "Ok"},
        {"a standard question",
         [](QWidget* p) {
             return standardName(MessageDialog::showMessage(p, "Stelvano", "?", B::Yes | B::No, B::Yes));
         },
         "No"},
        // Closed so, the save question keeps the project: never "Yes"
        // (leave without saving).
        {"the save question",
         [&](QWidget* p) { return MessageDialog::showCustomButtons(p, "Stelvano", "Save?", save, "Yes"); },
         "Cancel"},
        {"a yes-or-no question",
         [&](QWidget* p) { return MessageDialog::showCustomButtons(p, "Stelvano", "?", exit, "Yes"); }, "No"},
    };
    QuittingWindow program;
    for (const Case& c : cases) {
        // The keys as they come: to the box, or to the window it blocks
        // while that still has the keyboard.
        for (const bool toTheWindow : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << c.form << (toTheWindow ? ", keys to the window" : ", keys to the box"));
            const int quits = program.quits;
            bool stayedOpen = false;
            whenBoxShown([&](QMessageBox* box) {
                EXPECT_TRUE(QTest::qWaitForWindowActive(box));
                // The keys are sent either to the box or to the main window, which the box blocks.
                QTest::keyClick(toTheWindow ? static_cast<QWidget*>(&program.window) : box, Qt::Key_Q,
                                Qt::ControlModifier);
                if (box->isVisible()) {
                    stayedOpen = true;
                    box->done(0);
                }
            });
            const QString answer = c.show(&program.window);
            EXPECT_FALSE(stayedOpen) << "Ctrl+Q left the box open";
            EXPECT_EQ(answer.toStdString(), c.answer.toStdString());
            // When the show call returns, the quit must not have run yet.
            EXPECT_EQ(program.quits, quits) << "the quit comes after the box's caller is done";
            // The quit must arrive from the event loop within 5000 ms.
            ASSERT_TRUE(QTest::qWaitFor([&] { return program.quits == quits + 1; }, 5000));
            // Any further queued quit is run here, so the next check can catch a second one.
            QCoreApplication::processEvents();
            EXPECT_EQ(program.quits, quits + 1) << "one quit";
        }
    }
}

// Ctrl+Q must not close a box while the quit action is disabled or while another modal window lies
// under the box. In neither case may the quit run.
TEST(MessageDialog, CtrlQLeavesABoxUpWhileTheQuitIsOffOrAnotherModalWindowIsUp)
{
    QuittingWindow program;
    const auto pressWhileUp = [&](const std::function<void()>& show) {
        // Set by the inspector from the box's visibility right after the keys.
        bool closedByKeys = true;
        whenBoxShown([&](QMessageBox* box) {
            EXPECT_TRUE(QTest::qWaitForWindowActive(box));
            QTest::keyClick(box, Qt::Key_Q, Qt::ControlModifier);
            closedByKeys = !box->isVisible();
            // The box is closed either way, so the show call returns.
            box->done(0);
        });
        show();
        // Any quit the keys queued runs now and would show up in the final count.
        QCoreApplication::processEvents();
        return closedByKeys;
    };
    {
        SCOPED_TRACE("the quit is off (busy, or its own question is up)");
        program.quit->setEnabled(false);
        EXPECT_FALSE(pressWhileUp([&] { MessageDialog::showMessage(&program.window, "Stelvano", "x"); }));
        program.quit->setEnabled(true);
    }
    {
        SCOPED_TRACE("over another modal window");
        QDialog dialog(&program.window);
        // The timer runs once dialog.exec() has started, so the box opens over a dialog that is
        // already modal. whenBoxShown ignores the QDialog until the box replaces it as the active
        // modal widget.
        QTimer::singleShot(0, &dialog, [&] {
            EXPECT_FALSE(pressWhileUp([&] { MessageDialog::showMessage(&dialog, "Stelvano", "x"); }));
            // Ends the dialog's exec so the test can go on.
            dialog.done(0);
        });
        dialog.exec();
    }
    // Gives any delayed quit time to arrive before the count is checked.
    QTest::qWait(50);
    EXPECT_EQ(program.quits, 0);
}

}  // namespace
