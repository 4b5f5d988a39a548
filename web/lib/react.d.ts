import type { ReactElement, CSSProperties } from 'react';
import type { OrvelBuild, OrvelFrameDetail, OrvelOptions, OrvelSource, OrvelVisualiser } from './orvel.js';

export interface OrvelProps extends OrvelOptions {
    source?: OrvelSource | null;
    transparent?: boolean;
    build?: OrvelBuild;
    env?: Record<string, string>;
    context?: AudioContext;
    className?: string;
    style?: CSSProperties;
    onReady?: (visualiser: OrvelVisualiser) => void;
    onFrame?: (detail: OrvelFrameDetail, visualiser: OrvelVisualiser) => void;
    onError?: (error: Error) => void;
}

/** A visualiser that fills its box and follows its props. */
export function Orvel(props: OrvelProps): ReactElement;
