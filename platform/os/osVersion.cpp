// Placeholder translation unit so that the library always has a source.
namespace quorvel::os {
int LibraryVersion() { return 1; }
}  // namespace quorvel::os
