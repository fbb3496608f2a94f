// The request-head rules on arbitrary bytes, as a client may send them. A whole head lies in
// the input and ends with a line end; a refusal is 400 or 413; a path starts with "/" and holds
// neither a query nor a line end.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "qc/shell/request_head.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto head = qc::shell::whole_request_head(bytes);
    if (!head)
        return 0;
    if (head->empty() || head->back() != '\n' || head->front() == '\r' ||
        head->front() == '\n' || head->data() < bytes.data() ||
        head->data() + head->size() > bytes.data() + bytes.size())
        std::abort();
    if (const auto status = qc::shell::request_body_refusal(*head);
        status && *status != 400 && *status != 413)
        std::abort();
    const std::string path = qc::shell::request_target_path(*head);
    if (!path.empty() && (path.front() != '/' || path.find_first_of("?\r\n ") != path.npos))
        std::abort();
    return 0;
}
