// Every text that a conversion answers with, in one place: the Portuguese
// texts the page shows. The dispatcher's English refusals of ill-formed
// arguments are patterns in dispatcher.cpp and argument_reader.cpp.
#pragma once

#include <string_view>

namespace glimbra::commands::messages {

// Conversion of one image.
inline constexpr std::string_view kProcessed = "Imagem processada e salva em ";
inline constexpr std::string_view kOpenFailed = "Falha ao abrir a imagem: ";
inline constexpr std::string_view kDecodeFailed = "Falha ao decodificar a imagem: ";
inline constexpr std::string_view kUnknownFileName = "arquivo desconhecido";
inline constexpr std::string_view kInvalidResizeMode = "Modo de redimensionamento inválido.";
inline constexpr std::string_view kCoverNeedsSize =
    "Falha ao redimensionar a imagem: o modo cover requer largura e altura.";
inline constexpr std::string_view kResizeOutOfMemory =
    "Falha ao redimensionar a imagem: memória insuficiente.";
inline constexpr std::string_view kUnsupportedFormat = "Formato de imagem não suportado.";
inline constexpr std::string_view kPngSaveFailed = "Falha ao salvar imagem PNG.";
inline constexpr std::string_view kJpegSaveFailed = "Falha ao salvar imagem JPEG.";
inline constexpr std::string_view kOutputCreateFailed = "Falha ao criar arquivo de saída.";
inline constexpr std::string_view kWebPSaveFailed = "Falha ao salvar imagem WebP.";

// Conversion of a folder.
inline constexpr std::string_view kInputNotDirectory = "O caminho de entrada não é um diretório válido.";
inline constexpr std::string_view kOutputDirFailed = "Falha ao criar o diretório de saída.";
inline constexpr std::string_view kListingFailed = "Falha ao ler o diretório de entrada.";
inline constexpr std::string_view kEntryFailed = "Falha ao ler entrada do diretório.";

}  // namespace glimbra::commands::messages
