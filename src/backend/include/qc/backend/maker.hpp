#pragma once
// The maker's name and web addresses, each written once.

#include <string_view>

namespace qc::maker {

inline constexpr std::string_view kCompanyName = "Morbakuvet Film Tools";
inline constexpr std::string_view kWebHost = "https://qc.morbakuvet.example";
inline constexpr std::string_view kDownloadPage = "https://qc.morbakuvet.example/tools/qc/download";
inline constexpr std::string_view kFfmpegInstallGuide =
    "https://qc.morbakuvet.example/tools/qc/download#install-ffmpeg";
inline constexpr std::string_view kUpdateManifest = "https://qc.morbakuvet.example/qc/latest.json";

}  // namespace qc::maker
