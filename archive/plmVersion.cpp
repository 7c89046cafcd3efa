// Placeholder translation unit so that the library always has a source.
namespace plm {
int EngineVersion() { return 1; }
}  // namespace plm
