#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Quorvel");
  QMainWindow window;
  window.setWindowTitle("Quorvel");
  window.show();
  return app.exec();
}
