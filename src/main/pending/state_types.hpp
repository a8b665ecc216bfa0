#pragma once
// The managed states named by the pending command declarations. Declared only: a declaration needs
// nothing but the type to look the state up, and the defining modules stay free to change them.

namespace vx {
class TenantContextHolder;
class AuthState;
class StorageState;
class McpState;
class PortableMode;
class OpenedFiles;
class QuitGate;
class FilraWatcher;
class RemindersHandle;
}  // namespace vx
