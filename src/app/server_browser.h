// The server browser: a read-only window listing every project the sync server holds.
#pragma once

#include <QPointer>
#include <QWidget>

#include "appcore/app.h"

class QLabel;

namespace tavorin::app {

class ProjectListView;

class ServerBrowser : public QWidget {
 public:
  // Opens a new window in front of `owner` (not modal) and starts its load on a worker.
  // Each window has its own list, status line and reply.
  static ServerBrowser* open(appcore::App& core, QWidget* owner);

  ServerBrowser(appcore::App& core, QWidget* owner);

  ProjectListView* list() const { return list_; }
  QString status_text() const;

  // Shows the listing made from a reply of GET /projects. UI thread.
  void show_listing(const appcore::ServerListing& listing);
  // Starts the worker that asks the server.
  void load();

 private:
  appcore::App& core_;
  ProjectListView* list_ = nullptr;
  QLabel* status_ = nullptr;
};

}  // namespace tavorin::app
