// Commands whose modules are not built yet are declared as stubs in pending/, one file per module.
namespace vx {
void pending_commands_anchor() {}
}  // namespace vx
