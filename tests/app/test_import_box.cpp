// The import's confirmation box, opened by the real window's message box.
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/main_window.h"
#include "app/project_list_view.h"
#include "app_fixture.h"
#include "app_test_server.h"
#include "core/digest.h"
#include "server/sync_server.h"

namespace tavorin {
namespace {

using namespace test;

TEST(ImportBox, AppearsOverTheWindow) {
  TempDirs dirs;
  AppTestServer server(dirs.root() / "server-data");
  server::PushBatch batch;
  batch.project = "shop";
  batch.pc_name = "PC-other";
  batch.category = "project-files";
  batch.source = "app";
  batch.files.push_back({"README.md", "# shop", md5_hex("# shop")});
  server.server().store().push(batch);
  dirs.write_config(config_for(server.url()));
  AppUnderTest t(dirs);
  TavorinApp& app = *t.app;
  // The real box.
  app.dialogs.info = [&app](const std::string& title, const std::string& text) {
    QMessageBox::information(app.root, QString::fromStdString(title), QString::fromStdString(text));
  };
  app.start();
  ASSERT_TRUE(wait_until([&] { return app.tree_local->topLevelItemCount() == 1; }));
  app.dialogs.choose_directory = [&app](const std::string& title,
                                        const std::string& start) -> std::optional<std::string> {
    const QString dir = QFileDialog::getExistingDirectory(app.root, QString::fromStdString(title),
                                                          QString::fromStdString(start));
    if (dir.isEmpty()) return std::nullopt;
    return dir.toStdString();
  };
  const QString target = QString::fromStdString(dirs.work().string());
  QString seen;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (auto* fd = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      fd->setDirectory(target);
      QMetaObject::invokeMethod(fd, "accept", Qt::DirectConnection);
      return;
    }
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      if (box->isVisible()) {
        seen = box->text();
        box->accept();
      }
    }
  });
  poll.start(10);
  wait_until([] { return false; }, std::chrono::seconds(7));
  app.tree_local->topLevelItem(0)->setSelected(true);
  QTest::mouseClick(app.root->findChild<QPushButton*>("import_btn"), Qt::LeftButton);
  ASSERT_TRUE(wait_until([&] { return !seen.isEmpty(); }, std::chrono::seconds(10)))
      << app.status_var().toStdString();
  EXPECT_TRUE(seen.startsWith("Progetto 'shop' importato!")) << seen.toStdString();
}

}  // namespace
}  // namespace tavorin
