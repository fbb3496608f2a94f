// The maker's addresses as the page shows them. The back end opens the same
// guide from its own copy of the address.

/** The FFmpeg installation guide, written without its scheme. */
export const FFMPEG_GUIDE_ADDRESS = "qc.morbakuvet.example/tools/qc/download#install-ffmpeg";
