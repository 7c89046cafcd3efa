// Placeholder translation unit so that the library always has a source.
namespace quorvel::app {
int ApplicationVersion() { return 1; }
}  // namespace quorvel::app
