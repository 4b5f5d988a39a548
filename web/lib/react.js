// <Orvel> for React: a visualiser that fills its box (container mode) and follows its props.
// `source` may come and go at any time, also before the visualiser is made; the options
// (zoom, fade, scale, gain, fall, resolution, fullSize, maxFps) are applied as they change, a
// prop removed going back to its default; `transparent`, `build`, `env` and `context` are
// chosen at creation (a change makes the visualiser again). A refused option or a failure goes
// to `onError` (else the console), never thrown into React's rendering. Unmounted before the
// visualiser is made, the visualiser is destroyed as it arrives.
import { createElement, useEffect, useRef, useState } from 'react';

import { createOrvel, defaultOptions, lookOptions } from './orvel.js';

const atCreation = ['transparent', 'build', 'env', 'context'];
const changeable = Object.keys(defaultOptions).filter((name) => !atCreation.includes(name));

export function Orvel(props) {
    const { source = null, className, style } = props;
    const box = useRef(null);
    const latest = useRef(props);
    latest.current = props;
    const [visualiser, setVisualiser] = useState(null);
    const report = (error) => {
        if (latest.current.onError) latest.current.onError(error);
        else console.error(error);
    };
    const made = atCreation.map((name) => (name === 'env' ? JSON.stringify(props.env ?? null) : props[name]));

    useEffect(() => {
        let gone = false, v = null;
        const { transparent, build, env, context } = latest.current;
        createOrvel({ container: box.current, transparent, build, env, context }).then((made) => {
            if (gone) {
                made.destroy();
                return;
            }
            v = made;
            v.addEventListener('error', (event) => {
                event.preventDefault();
                report(event.detail.error);
            });
            v.addEventListener('ready', () => latest.current.onReady?.(v));
            v.addEventListener('frame', (event) => latest.current.onFrame?.(event.detail, v));
            setVisualiser(v);
        }, report);
        return () => {
            gone = true;
            v?.destroy();
            setVisualiser(null);
        };
    }, made);

    useEffect(() => {
        if (!visualiser) return;
        try {
            visualiser.setSource(source);
        } catch (e) {
            report(e);
        }
    }, [visualiser, source]);

    // With a saved look, the look options not given are the look's, not the defaults.
    const options = Object.fromEntries(changeable.map((name) => [name, props[name] ??
        (props.look && lookOptions.some((o) => o.name === name) ? undefined : defaultOptions[name])]));
    const key = JSON.stringify(options);
    useEffect(() => {
        if (!visualiser) return;
        try {
            visualiser.setOptions(options);
        } catch (e) {
            report(e);
        }
        if (!visualiser.running) visualiser.start();
    }, [visualiser, key]);

    return createElement('div', {
        ref: box, className, style: { width: '100%', height: '100%', ...style },
    });
}
