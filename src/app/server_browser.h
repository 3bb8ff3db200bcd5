// The server browser: a read-only window listing every project the sync server holds.
#pragma once

#include <QWidget>
#include <memory>
#include <optional>

#include "core/json_text.h"

class QLabel;

namespace tavorin {

struct AppShared;
class ProjectListView;
class UiQueue;

class ServerBrowser : public QWidget {
 public:
  // Opens a new window in front of `owner` (not modal) and starts its load on a worker.
  // Each window has its own list, status line and reply.
  static ServerBrowser* open(std::shared_ptr<AppShared> shared, QWidget* owner);

  ServerBrowser(std::shared_ptr<AppShared> shared, QWidget* owner);

  ProjectListView* list() const { return list_; }
  QString status_text() const;

  // Shows a reply of GET /projects (no value: the request failed). UI thread.
  void show_reply(const std::optional<Json>& reply);
  // Starts the worker that asks the server.
  void load();

 private:
  std::shared_ptr<AppShared> shared_;
  std::shared_ptr<UiQueue> ui_;
  ProjectListView* list_ = nullptr;
  QLabel* status_ = nullptr;
};

}  // namespace tavorin
