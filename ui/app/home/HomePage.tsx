'use client';

import { useState } from 'react';
import { AlertPanel } from '@/components/AlertPanel';
import { LoadingButton } from '@/components/LoadingButton';
import { Logo } from '@/components/Logo';
import { pickSingleFolder } from '@/lib/host/dialog';
import { readDir } from '@/lib/host/fs';
import { invoke } from '@/lib/host/ipc';
import { strings } from '@/lib/strings';
import { convertImages, type Alert, type ConversionBridge, type OutputFormat, type ResizeMode } from './convert';
import { Divider, FolderPickerCard, NumberField, SectionLabel, Toggle } from './controls';

const hostBridge: ConversionBridge = {
  readDir: (path) => readDir(path, { recursive: false }),
  processImage: (args) => invoke('process_image', args),
};

const modes: { value: ResizeMode; label: string }[] = [
  { value: 'proportional', label: strings.home.modeProportional },
  { value: 'cover', label: strings.home.modeCover },
  { value: 'none', label: strings.home.modeNone },
];

const formats: { value: OutputFormat; label: string }[] = [
  { value: 'webp', label: strings.home.formatWebp },
  { value: 'jpg', label: strings.home.formatJpg },
  { value: 'png', label: strings.home.formatPng },
];

export function HomePage() {
  const [isLoading, setIsLoading] = useState(false);
  const [sourceFolder, setSourceFolder] = useState('');
  const [destinationFolder, setDestinationFolder] = useState('');
  const [format, setFormat] = useState<OutputFormat>('webp');
  const [resizeMode, setResizeMode] = useState<ResizeMode>('proportional');
  const [width, setWidth] = useState(568);
  const [height, setHeight] = useState(792);
  const [quality, setQuality] = useState(100);
  const [currentAlert, setCurrentAlert] = useState<Alert | null>(null);

  const pickFolder = async (setTarget: (path: string) => void) => {
    try {
      const path = await pickSingleFolder();
      if (path !== null && path !== undefined) setTarget(path);
    } catch (error) {
      console.error(strings.home.pickFolderFailed, error);
    }
  };

  const startConversion = () =>
    convertImages(
      { sourceFolder, destinationFolder, format, resizeMode, width, height, quality },
      hostBridge,
      { setAlert: setCurrentAlert, setLoading: setIsLoading },
    );

  return (
    // The column is as high as the window and long folder paths can make its
    // content taller: no child may shrink (a divider would vanish), the page is
    // cut off at the bottom instead.
    <div className="animate__animated animate__fadeIn flex h-screen w-full flex-col items-start gap-5 p-8 text-xs *:shrink-0">
      <Logo />
      <p className="text-center text-xs text-zinc-500">{strings.home.intro}</p>

      <div className="grid w-full grid-cols-1 gap-1.5">
        <FolderPickerCard
          label={strings.home.sourceLabel}
          placeholder={sourceFolder || strings.home.sourcePrompt}
          onClick={() => pickFolder(setSourceFolder)}
        />
        <FolderPickerCard
          label={strings.home.destinationLabel}
          placeholder={destinationFolder || strings.home.destinationPrompt}
          onClick={() => pickFolder(setDestinationFolder)}
        />
      </div>

      {/* The toggles are wider than the first column and run into the second,
          which must hold no element: one would lie above "Nenhum" and take its
          clicks. */}
      <div className="grid w-full grid-cols-2">
        <div className="grid gap-2">
          <SectionLabel>{strings.home.modeLabel}</SectionLabel>
          <div className="flex h-10 gap-1.5">
            {modes.map((mode) => (
              <Toggle
                key={mode.value}
                label={mode.label}
                selected={resizeMode === mode.value}
                onClick={() => setResizeMode(mode.value)}
              />
            ))}
          </div>
        </div>
      </div>

      {resizeMode !== 'none' && (
        <div className="animate__animated animate__fadeIn grid w-fit grid-cols-2 gap-5">
          <NumberField label={strings.home.width} value={width} onChange={setWidth} min={0} className="w-full" />
          <NumberField label={strings.home.height} value={height} onChange={setHeight} min={0} className="w-full" />
        </div>
      )}

      <Divider />

      <div className="grid w-full grid-cols-[1fr_auto] gap-5">
        <div className="grid gap-1.5">
          <SectionLabel>{strings.home.formatLabel}</SectionLabel>
          <div className="flex h-10 gap-1.5">
            {formats.map((choice) => (
              <Toggle
                key={choice.value}
                label={choice.label}
                selected={format === choice.value}
                onClick={() => setFormat(choice.value)}
                className="flex-1"
              />
            ))}
          </div>
        </div>
        {/* A text input is some twenty characters wide by default, which left the
            toggles too little room to share it equally. Here it brings no width
            of its own: the column is as wide as its caption and the input fills it. */}
        <NumberField
          label={strings.home.quality}
          value={quality}
          onChange={setQuality}
          min={0}
          max={100}
          className="w-0 min-w-full"
        />
      </div>

      <Divider />

      <LoadingButton label={strings.home.convert} isLoading={isLoading} onClick={startConversion} />

      {currentAlert && (
        <AlertPanel type={currentAlert.type} message={currentAlert.message} handleClose={() => setCurrentAlert(null)} />
      )}
    </div>
  );
}
