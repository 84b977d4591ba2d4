/*
 * Runs the file dialogs from inside their own modal loops, checks how they are set up and closes
 * them from code. A zero timer is queued first; the blocking call then opens the dialog, whose
 * event loop fires the timer and runs the checks. WhenDialogShows therefore has to come before
 * each dialog call, and its callback has to finish with accept or reject, because the call returns
 * only once the dialog closes.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <functional>

#include "editor/shell/qt_editor_dialogs.h"

namespace editor {
namespace {

// Runs `inspect` on the file dialog once it is up and modal.
void WhenDialogShows(std::function<void(QFileDialog&)> inspect) {
  QTimer::singleShot(0, [inspect] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    inspect(*dialog);
  });
}

TEST(QtEditorDialogs, SaveDialogProposesTheNameAndFiltersWithoutOverwriteQuestion) {
  QtEditorDialogs dialogs;
  WhenDialogShows([](QFileDialog& d) {
    EXPECT_EQ(d.acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(d.nameFilters(), QStringList({"All Files (*.*)", "Video (*.avi)"}));
    EXPECT_EQ(d.selectedNameFilter(), "All Files (*.*)");
    EXPECT_TRUE(d.testOption(QFileDialog::DontConfirmOverwrite));
    ASSERT_FALSE(d.selectedFiles().isEmpty());
    EXPECT_TRUE(d.selectedFiles().first().endsWith("/lumivanced.avi"));
    // accept is protected in QFileDialog but public in QDialog, hence the cast; being virtual, it
    // still runs the file dialog's own version.
    static_cast<QDialog&>(d).accept();
  });
  EXPECT_TRUE(dialogs.SaveOutputFile(nullptr).endsWith("/lumivanced.avi"));

  WhenDialogShows([](QFileDialog& d) { d.reject(); });
  EXPECT_TRUE(dialogs.SaveOutputFile(nullptr).isEmpty());
}

TEST(QtEditorDialogs, FolderBrowserAsksForAFolderAndCancelIsEmpty) {
  QtEditorDialogs dialogs;
  WhenDialogShows([](QFileDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Select a folder:");
    EXPECT_EQ(d.fileMode(), QFileDialog::Directory);
    d.reject();
  });
  EXPECT_TRUE(dialogs.BrowseFolder(nullptr).isEmpty());
}

}  // namespace
}  // namespace editor
