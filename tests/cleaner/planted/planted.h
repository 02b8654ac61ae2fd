// A file the host-call check must refuse: it deletes behind the layer's back.
#include <filesystem>
inline void Planted(const std::filesystem::path& p) { std::filesystem::remove(p); }
