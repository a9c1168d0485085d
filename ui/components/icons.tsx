import type { SVGProps } from 'react';

// Solid icons on a 24-unit grid, painted in the current text colour. The
// shapes inside the circles and the triangle are cut out (even-odd fill) so
// the background shows through.
type IconProps = SVGProps<SVGSVGElement>;

function Icon({ children, ...props }: IconProps) {
  return (
    <svg
      xmlns="http://www.w3.org/2000/svg"
      viewBox="0 0 24 24"
      fill="currentColor"
      aria-hidden="true"
      focusable="false"
      {...props}
    >
      {children}
    </svg>
  );
}

const circle = 'M12 2a10 10 0 1 0 0 20a10 10 0 1 0 0-20Z';

export function CheckCircleIcon(props: IconProps) {
  return (
    <Icon {...props}>
      <path fillRule="evenodd" d={`${circle}M10.6 16.2 6.4 12l1.4-1.4 2.8 2.8 5.6-5.6 1.4 1.4Z`} />
    </Icon>
  );
}

export function CrossCircleIcon(props: IconProps) {
  return (
    <Icon {...props}>
      <path
        fillRule="evenodd"
        d={`${circle}M12 13.56 9.53 16.03 7.97 14.47 10.44 12 7.97 9.53 9.53 7.97 12 10.44 14.47 7.97 16.03 9.53 13.56 12 16.03 14.47 14.47 16.03Z`}
      />
    </Icon>
  );
}

export function ExclamationTriangleIcon(props: IconProps) {
  return (
    <Icon {...props}>
      <path
        fillRule="evenodd"
        d="M10.3 3.6a2 2 0 0 1 3.4 0l8.5 14.7a2 2 0 0 1-1.7 3H3.5a2 2 0 0 1-1.7-3ZM11 8.5h2v6.5h-2ZM11 16.5h2v2h-2Z"
      />
    </Icon>
  );
}

export function ChainIcon(props: IconProps) {
  return (
    <Icon {...props}>
      <g transform="rotate(-45 12 12)">
        <path
          fillRule="evenodd"
          d="M5.5 8.5h5a3.5 3.5 0 0 1 0 7h-5a3.5 3.5 0 0 1 0-7Zm0 2a1.5 1.5 0 0 0 0 3h5a1.5 1.5 0 0 0 0-3Z"
          transform="translate(0.5 0)"
        />
        <path
          fillRule="evenodd"
          d="M13.5 8.5h5a3.5 3.5 0 0 1 0 7h-5a3.5 3.5 0 0 1 0-7Zm0 2a1.5 1.5 0 0 0 0 3h5a1.5 1.5 0 0 0 0-3Z"
          transform="translate(-0.5 0)"
        />
      </g>
    </Icon>
  );
}

export function InfoCircleIcon(props: IconProps) {
  return (
    <Icon {...props}>
      <path fillRule="evenodd" d={`${circle}M12 6a1.3 1.3 0 1 0 0 2.6a1.3 1.3 0 1 0 0-2.6ZM11 10.5h2V18h-2Z`} />
    </Icon>
  );
}

export function MegaphoneIcon(props: IconProps) {
  return (
    <Icon {...props}>
      <path d="M3 9h3.5L15 4.5v15L6.5 15H3a1 1 0 0 1-1-1v-4a1 1 0 0 1 1-1Z" />
      <path d="M6.5 16h3l1.6 4.5H8.2Z" />
      <path d="M17 10.5h4.5v3H17Z" />
    </Icon>
  );
}

export function ThreeDotsIcon(props: IconProps) {
  return (
    <Icon {...props}>
      <path d="M5 10a2 2 0 1 0 0 4a2 2 0 1 0 0-4ZM12 10a2 2 0 1 0 0 4a2 2 0 1 0 0-4ZM19 10a2 2 0 1 0 0 4a2 2 0 1 0 0-4Z" />
    </Icon>
  );
}
