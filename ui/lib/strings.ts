// Every text that a person can see or read in the interface, in one place.

export const strings = {
  logoAlt: 'Glimbra Logo',
  spinnerDefault: 'Carregando...',
  busy: 'Aguarde...',
  titleBarLoadFailed: 'Falha ao carregar a interface de programação do shell:',

  home: {
    intro:
      'Escolha a pasta onde estão as imagens que você deseja transformar e a pasta onde gostaria de salvá-las.',
    sourceLabel: 'Origem',
    sourcePrompt: 'Selecionar Pasta de Origem',
    destinationLabel: 'Destino',
    destinationPrompt: 'Selecionar Pasta de Destino',
    modeLabel: 'Modo de Redimensionamento:',
    modeProportional: 'Proporcional',
    modeCover: 'Cortando',
    modeNone: 'Nenhum',
    width: 'Largura(px)',
    height: 'Altura(px)',
    formatLabel: 'Converter para:',
    formatWebp: 'WEBP',
    formatJpg: 'JPG',
    formatPng: 'PNG',
    quality: 'Qualidade(%)',
    convert: 'Converter imagens',
    missingFolders: 'Por favor, selecione as pastas de origem e destino.',
    success: 'Imagens processadas com sucesso.',
    pickFolderFailed: 'Erro ao selecionar a pasta:',
  },

  profile: {
    version: 'v1.0.0',
    description:
      'O Glimbra foi criado pensando em você, que precisa gerenciar suas imagens de forma rápida e eficiente. Seja para redimensionar imagens para sites, blogs, criar conteúdo visual ou liberar espaço no seu dispositivo.',
    back: 'Voltar',
  },
} as const;
